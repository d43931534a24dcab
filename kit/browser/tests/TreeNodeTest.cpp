#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/TreeNode.h"

using namespace mnemix;

namespace {

using Node = TreeNode<std::string>;

std::vector<std::string> values(const std::vector<Node::Ref>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n->value);
    return out;
}

}  // namespace

TEST(TreeNode, WalksAreDepthFirstInChildOrder) {
    auto a = Node::make("A");
    EXPECT_TRUE(a->isRoot());
    EXPECT_EQ(a->root(), a);
    EXPECT_TRUE(a->descendants().empty());
    EXPECT_EQ(values(a->selfAndDescendants()), std::vector<std::string>{"A"});

    auto b = Node::make("B");
    auto c = Node::make("C");
    auto d = Node::make("D");
    a->addChild(b);
    a->addChild(c);
    b->addChild(d);
    EXPECT_EQ(values(a->descendants()), (std::vector<std::string>{"B", "D", "C"}));
    EXPECT_EQ(values(a->selfAndDescendants()), (std::vector<std::string>{"A", "B", "D", "C"}));
    EXPECT_EQ(values(a->query([](const std::string&) { return true; })),
              (std::vector<std::string>{"A", "B", "D", "C"}));
    EXPECT_EQ(values(a->query([](const std::string& v) { return v != "B"; })),
              (std::vector<std::string>{"A", "D", "C"}));
    EXPECT_EQ(d->root(), a);
    EXPECT_FALSE(d->isRoot());
    EXPECT_EQ(d->parent.lock(), b);
    EXPECT_TRUE(*Node::make("B") == *b) << "equal by value";
}

TEST(TreeNode, ParentsAreNotOwned) {
    auto child = Node::make("child");
    {
        auto parent = Node::make("parent");
        parent->addChild(child);
        EXPECT_FALSE(child->isRoot());
    }
    EXPECT_TRUE(child->isRoot()) << "a released parent leaves the child its own root";
    EXPECT_EQ(child->root(), child);

    // Adding to another node re-parents; the former parent keeps listing it.
    auto first = Node::make("first");
    auto second = Node::make("second");
    first->addChild(child);
    second->addChild(child);
    EXPECT_EQ(child->parent.lock(), second);
    EXPECT_EQ(first->children.size(), 1u);
}

TEST(TreeNode, ANodeBelowItselfIsRefused) {
    auto a = Node::make("A");
    auto b = Node::make("B");
    auto c = Node::make("C");
    a->addChild(b);
    c->addChild(b);  // b's parent is now c, a still lists it
    EXPECT_FALSE(a->addChild(a));
    EXPECT_FALSE(b->addChild(a)) << "a's subtree holds b";
    EXPECT_FALSE(b->addChild(c)) << "c lists b among its children";
    EXPECT_TRUE(b->addChild(Node::make("E")));
    EXPECT_FALSE(c->addChild(c));
}

TEST(TreeNode, JSONFormHoldsValuesAndChildrenButNoParent) {
    auto a = Node::make("A");
    auto b = Node::make("B");
    a->addChild(b);
    b->addChild(Node::make("D"));
    a->addChild(Node::make("C"));
    EXPECT_EQ(b->json().dump(), R"({"children":[{"children":[],"value":"D"}],"value":"B"})");
    const auto back = Node::fromJSON(a->json());
    EXPECT_EQ(values(back->selfAndDescendants()), (std::vector<std::string>{"A", "B", "D", "C"}));
    EXPECT_EQ(back->children[0]->children[0]->parent.lock(), back->children[0]);

    // A parent written by someone else is read, but nothing owns it.
    const auto withParent = Node::fromJSON(
        nlohmann::json::parse(R"({"value":"X","parent":{"value":"P","children":[]},"children":[]})"));
    EXPECT_TRUE(withParent->isRoot());
    for (const char* broken : {R"({"children":[]})", R"({"value":"X"})", R"({"value":1,"children":[]})",
                               R"({"value":"X","children":[{"value":"Y"}]})"})
        EXPECT_ANY_THROW(Node::fromJSON(nlohmann::json::parse(broken))) << broken;
}

TEST(TreeNode, DeepTreesWalkWithoutRecursion) {
    auto root = Node::make("0");
    auto node = root;
    for (int i = 1; i < 100000; ++i) {
        auto next = Node::make(std::to_string(i));
        node->addChild(next);
        node = next;
    }
    EXPECT_EQ(node->root(), root);
    EXPECT_EQ(root->descendants().size(), 99999u);
}
