/*
 * Holds the category nodes as an owning tree: each node owns its children through unique_ptr
 * lists, and top_ owns the roots. Add links the data's Node back to its tree node. Move detaches a
 * node and reinserts it, refusing cycles. Remove detaches a node, and the whole subtree is
 * destroyed when the returned owner goes out of scope. ForEach walks depth-first in preorder, and
 * FindByID and Count are built on it.
 */
#include "store/TQNCategoryTree.h"

namespace tq {


TQNTreeNode* TQNCategoryTree::Add(TQNTreeNode* parent, std::unique_ptr<TQNIndexData> data,
                                  int imageIndex, int position) {
    auto node = std::make_unique<TQNTreeNode>();
    node->ImageIndex = imageIndex;
    node->Parent = parent;
    node->Data = std::move(data);
    TQNTreeNode* raw = node.get();
    // The back link lets the index data reach the node that shows it.
    if (raw->Data) raw->Data->Node = raw;
    NodeList& list = parent ? parent->Children : top_;
    // Out-of-range positions append: in a list of 3, position -1 or 5 goes to index 3.
    if (position < 0 || position >= static_cast<int>(list.size()))
        list.push_back(std::move(node));
    else
        list.insert(list.begin() + position, std::move(node));
    return raw;
}

// A node counts as within itself.
bool TQNCategoryTree::IsWithin(const TQNTreeNode* node, const TQNTreeNode* ancestor) {
    for (const TQNTreeNode* n = node; n; n = n->Parent)
        if (n == ancestor) return true;
    return false;
}

namespace {

// Takes node out of its parent's list (or the top level) and hands it over.
std::unique_ptr<TQNTreeNode> DetachNode(TQNCategoryTree::NodeList& top, TQNTreeNode* node) {
    TQNCategoryTree::NodeList& list = node->Parent ? node->Parent->Children : top;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() != node) continue;
        std::unique_ptr<TQNTreeNode> owned = std::move(*it);
        list.erase(it);
        owned->Parent = nullptr;
        return owned;
    }
    // A node not found in its parent's list gives null and is left as it was.
    return nullptr;
}

} // namespace

bool TQNCategoryTree::Move(TQNTreeNode* node, TQNTreeNode* parent, int position) {
    // Moving a node under itself or a descendant would cut that subtree off into a cycle, so it is
    // refused.
    if (!node || (parent && IsWithin(parent, node))) return false;
    std::unique_ptr<TQNTreeNode> owned = DetachNode(top_, node);
    if (!owned) return false;
    owned->Parent = parent;
    NodeList& list = parent ? parent->Children : top_;
    // The position applies after the detach. In a list of 3, moving index 0 to position 2 leaves 2
    // entries, so it appends and ends at index 2.
    if (position < 0 || position >= static_cast<int>(list.size()))
        list.push_back(std::move(owned));
    else
        list.insert(list.begin() + position, std::move(owned));
    return true;
}

void TQNCategoryTree::Remove(TQNTreeNode* node) {
    // The returned owner is dropped at once, destroying the node, its children and their data.
    if (node) DetachNode(top_, node);
}

void TQNCategoryTree::ForEach(const std::function<void(TQNTreeNode&)>& fn) const {
    // A recursive std::function visits each parent before its children.
    std::function<void(const NodeList&)> walk = [&](const NodeList& list) {
        for (const auto& n : list) {
            fn(*n);
            walk(n->Children);
        }
    };
    walk(top_);
}

TQNTreeNode* TQNCategoryTree::FindByID(int32_t id) const {
    TQNTreeNode* found = nullptr;
    ForEach([&](TQNTreeNode& n) {
        // The first match in preorder wins, but the walk still visits every node.
        if (!found && n.Data && n.Data->ID == id) found = &n;
    });
    return found;
}

size_t TQNCategoryTree::Count() const {
    size_t n = 0;
    ForEach([&](TQNTreeNode&) { ++n; });
    return n;
}

} // namespace tq
