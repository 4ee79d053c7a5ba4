#pragma once
// The tree of categories (or site folders and sites) that a store owns; the user
// interface mirrors it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "store/QNIndexData.h"

namespace tq {

// One node of the tree.
struct TQNTreeNode {
    int ImageIndex = 0;
    std::unique_ptr<TQNIndexData> Data;  // the node's index record (ID, caption...)
    TQNTreeNode* Parent = nullptr;
    std::vector<std::unique_ptr<TQNTreeNode>> Children;
};

class TQNCategoryTree {
public:
    using NodeList = std::vector<std::unique_ptr<TQNTreeNode>>;
    const NodeList& TopLevel() const { return top_; }
    // Adds a node under parent (top level when null) at position (end when < 0)
    // and links record and node both ways.
    TQNTreeNode* Add(TQNTreeNode* parent, std::unique_ptr<TQNIndexData> data, int imageIndex,
                     int position = -1);
    // Moves node, with everything below it, under parent (top level when null) at
    // position (end when < 0). False when parent is the node itself or lies below it.
    bool Move(TQNTreeNode* node, TQNTreeNode* parent, int position);
    // Removes node with everything below it; its records are freed.
    void Remove(TQNTreeNode* node);
    // True when node is ancestor itself or lies below it.
    static bool IsWithin(const TQNTreeNode* node, const TQNTreeNode* ancestor);
    void Clear() { top_.clear(); }
    bool Empty() const { return top_.empty(); }
    TQNTreeNode* FindByID(int32_t id) const;
    // Depth-first, parent before children, siblings in order.
    void ForEach(const std::function<void(TQNTreeNode&)>& fn) const;
    size_t Count() const;
private:
    NodeList top_;
};

} // namespace tq
