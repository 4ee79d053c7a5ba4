/*
 * Keeps the list editor's items, selection and edit line. SetText and SetItems reset all three;
 * Click, Type, Add and Delete then act through selected_, and Text or StoredItems give the list
 * back for storing.
 */
#include "ui/ListEditor.h"

#include "foundation/TextUtils.h"

namespace tq {

void TListEditor::SetText(const std::string& semicolonList) {
    std::vector<std::string> items;
    SplitSemicolonList(semicolonList, items, true);
    SetItems(std::move(items));
}

void TListEditor::SetItems(std::vector<std::string> items) {
    items_.clear();
    // Blank items, whitespace-only ones included, are dropped on load but kept while editing.
    for (std::string& item : items)
        if (!Trim(item).empty()) items_.push_back(std::move(item));
    selected_ = -1;
    lineEnabled_ = false;
    line_.clear();
}

std::vector<std::string> TListEditor::StoredItems() const {
    std::vector<std::string> r;
    for (const std::string& item : items_)
        if (!Trim(item).empty()) r.push_back(item);
    return r;
}

std::string TListEditor::Text() const {
    return JoinSemicolonList(StoredItems(), true);
}

void TListEditor::Click(int index) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    selected_ = index;
    line_ = items_[static_cast<size_t>(index)];
    lineEnabled_ = true;
}

void TListEditor::Type(const std::string& text) {
    line_ = text;
    // Without a selection only the line changes; with one, the item follows each keystroke.
    if (selected_ >= 0) items_[static_cast<size_t>(selected_)] = text;
}

void TListEditor::Add() {
    // The new empty item takes index 0 and pushes every other item down by one.
    items_.insert(items_.begin(), std::string());
    selected_ = 0;
    line_.clear();
    lineEnabled_ = true;
}

void TListEditor::Delete() {
    if (selected_ >= 0) items_.erase(items_.begin() + selected_);
    selected_ = -1;
    line_.clear();
    lineEnabled_ = false;
}

} // namespace tq
