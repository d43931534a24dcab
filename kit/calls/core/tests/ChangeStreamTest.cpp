#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calls/core/ChangeStream.h"

using namespace mnemix;

TEST(ChangeStream, OldAndNewValuePairsEachValueWithTheOneBefore) {
    Subject<int> values;
    std::vector<std::pair<std::optional<int>, int>> seen;
    auto token = oldAndNewValue(values.stream()).subscribe([&](const auto& pair) { seen.push_back(pair); });
    for (int v : {1, 2, 3}) values.send(v);
    const std::vector<std::pair<std::optional<int>, int>> expected{{std::nullopt, 1}, {1, 2}, {2, 3}};
    EXPECT_EQ(seen, expected);
}

TEST(ChangeStream, AddedAndRemovedValuesOfSetsAndOfLists) {
    using Sets = std::pair<std::set<std::string>, std::set<std::string>>;
    const std::vector<Sets> expected{{{"a", "b"}, {}}, {{"c"}, {"a"}}, {{}, {}}};

    Subject<std::set<std::string>> sets;
    std::vector<Sets> seen;
    auto token = addedAndRemovedValues(sets.stream()).subscribe([&](const Sets& p) { seen.push_back(p); });
    for (const auto& s : std::vector<std::set<std::string>>{{"a", "b"}, {"b", "c"}, {"b", "c"}}) sets.send(s);
    EXPECT_EQ(seen, expected);

    Subject<std::vector<std::string>> lists;
    std::vector<Sets> fromLists;
    auto listToken = addedAndRemovedValues(toSet(lists.stream())).subscribe([&](const Sets& p) {
        fromLists.push_back(p);
    });
    for (const auto& l : std::vector<std::vector<std::string>>{{"b", "a", "a"}, {"c", "b"}, {"b", "c"}})
        lists.send(l);
    EXPECT_EQ(fromLists, expected);
}

TEST(ChangeStream, AssignHoldsItsTargetWeaklyAndStopsWhenItGoes) {
    struct Target {
        int value = 0;
        AnyCancellable token;
    };
    Published<int> source{0};
    auto target = std::make_shared<Target>();
    std::weak_ptr<Target> weak = target;
    // The target keeps its own token: no cycle keeps it alive.
    target->token = assign(source.stream(), &Target::value, weak);
    source = 5;
    EXPECT_EQ(target->value, 5);
    target.reset();
    EXPECT_TRUE(weak.expired());
    source = 6;  // nothing to write to, and no failure

    auto other = std::make_shared<Target>();
    auto token = assign(source.stream(), &Target::value, std::weak_ptr<Target>(other));
    other.reset();
    EXPECT_NO_THROW(source = 7);
}

TEST(ChangeStream, TheSingleFormReplacesAndCancelsTheListFormKeepsBoth) {
    Subject<int> values;
    int first = 0, second = 0;
    auto firstToken = values.stream().subscribe([&](const int&) { ++first; });
    std::weak_ptr<Cancellable> firstWeak = firstToken;

    std::map<std::string, AnyCancellable> single;
    store(std::move(firstToken), single, std::string("k"));
    store(values.stream().subscribe([&](const int&) { ++second; }), single, std::string("k"));
    EXPECT_TRUE(firstWeak.expired());
    values.send(1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    int a = 0, b = 0;
    std::map<std::string, std::vector<AnyCancellable>> lists;
    store(values.stream().subscribe([&](const int&) { ++a; }), lists, std::string("k"));
    store(values.stream().subscribe([&](const int&) { ++b; }), lists, std::string("k"));
    values.send(2);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);

    std::optional<AnyCancellable> slot;
    int c = 0;
    store(values.stream().subscribe([&](const int&) { ++c; }), slot);
    store(values.stream().subscribe([](const int&) {}), slot);
    values.send(3);
    EXPECT_EQ(c, 0);
}
