#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "common/Failure.h"

namespace mnemix {

// A small generic tree: each node holds a value, owns its children and
// knows its parent without owning it, so whoever holds the root holds the
// whole tree. Nodes live in shared pointers (make()). Not locked.
template <class Value>
class TreeNode : public std::enable_shared_from_this<TreeNode<Value>> {
    struct Key {
        explicit Key() = default;
    };

public:
    using Ref = std::shared_ptr<TreeNode>;

    Value value;
    // Absent by itself once the parent is released.
    std::weak_ptr<TreeNode> parent;
    std::vector<Ref> children;

    static Ref make(Value value) { return std::make_shared<TreeNode>(Key{}, std::move(value)); }
    TreeNode(Key, Value value) : value(std::move(value)) {}
    // Frees the subtree without recursion: a deep tree would otherwise
    // overflow the stack, each node freeing its children from its own
    // destructor.
    ~TreeNode() {
        std::vector<Ref> pending = std::move(children);
        while (!pending.empty()) {
            Ref node = std::move(pending.back());
            pending.pop_back();
            if (node.use_count() != 1) continue;
            for (Ref& child : node->children) pending.push_back(std::move(child));
            node->children.clear();
        }
    }
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;

    // Appends the node and makes this node its parent; a former parent keeps
    // listing it. A node that would end up below itself (this node, or one
    // whose subtree holds this node) is refused, since the tree would then
    // own itself and never end: logged, nothing changes, false.
    bool addChild(const Ref& child) {
        if (!child) return false;
        if (shouldNeverHappen(child->reaches(this), "TreeNode.addChild: the node would be below itself"))
            return false;
        children.push_back(child);
        child->parent = this->weak_from_this();
        return true;
    }

    bool isRoot() const { return parent.expired(); }

    Ref root() {
        Ref node = this->shared_from_this();
        while (Ref up = node->parent.lock()) node = up;
        return node;
    }

    std::vector<Ref> selfAndDescendants() {
        std::vector<Ref> out{this->shared_from_this()};
        appendDescendants(out, [](const Value&) { return true; });
        return out;
    }

    // Depth first: each child, then the child's own descendants.
    std::vector<Ref> descendants() {
        std::vector<Ref> out;
        appendDescendants(out, [](const Value&) { return true; });
        return out;
    }

    // The nodes whose value passes, depth first, this node first.
    std::vector<Ref> query(const std::function<bool(const Value&)>& where) {
        std::vector<Ref> out;
        if (where(value)) out.push_back(this->shared_from_this());
        appendDescendants(out, where);
        return out;
    }

    // {"value": …, "children": […]}. The parent is not written: written in
    // full it would lead back here through its children and never end.
    nlohmann::json json() const {
        nlohmann::json out = nlohmann::json::object();
        out["value"] = value;
        nlohmann::json list = nlohmann::json::array();
        for (const Ref& child : children) list.push_back(child->json());
        out["children"] = std::move(list);
        return out;
    }

    // Reads "value" and "children" (both required) and an optional "parent"
    // node; nlohmann's errors for anything missing or mistyped. A parent read
    // here has no other owner, so the node comes back without one.
    static Ref fromJSON(const nlohmann::json& j) {
        Ref node = make(j.at("value").template get<Value>());
        Ref readParent;
        if (auto it = j.find("parent"); it != j.end() && !it->is_null()) readParent = fromJSON(*it);
        node->parent = readParent;
        for (const auto& child : j.at("children")) {
            Ref c = fromJSON(child);
            node->children.push_back(c);
            c->parent = node;
        }
        return node;
    }

    bool operator==(const TreeNode& other) const requires std::equality_comparable<Value> {
        return value == other.value;
    }

private:
    // Whether `target` is this node or below it; every node is visited once.
    bool reaches(const TreeNode* target) const {
        std::set<const TreeNode*> seen;
        std::vector<const TreeNode*> stack{this};
        while (!stack.empty()) {
            const TreeNode* node = stack.back();
            stack.pop_back();
            if (node == target) return true;
            if (!seen.insert(node).second) continue;
            for (const Ref& child : node->children) stack.push_back(child.get());
        }
        return false;
    }

    // Preorder without recursion, so a deep tree cannot overflow the stack.
    void appendDescendants(std::vector<Ref>& out, const std::function<bool(const Value&)>& where) const {
        std::vector<Ref> stack(children.rbegin(), children.rend());
        while (!stack.empty()) {
            Ref node = std::move(stack.back());
            stack.pop_back();
            if (where(node->value)) out.push_back(node);
            stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
        }
    }
};

}  // namespace mnemix
