#pragma once
// TListEditor: the list editors of the options dialogs (text-file extensions,
// keep-alive commands, user-defined commands, programs not watched) without widgets.
// A list and one edit line: clicking an item puts it into the line and enables it;
// typing in the line changes the selected item; "添加" puts an empty item at the top
// and selects it, "删除" removes the selected item and disables the line. The list is
// kept as the ";"-list of the options store, blank items dropped both ways.

#include <string>
#include <vector>

namespace tq {

class TListEditor {
public:
    // Loads a stored ";"-list; nothing is selected, the line is disabled.
    void SetText(const std::string& semicolonList);
    void SetItems(std::vector<std::string> items);
    // The list as it is stored: every non-blank item followed by ";".
    std::string Text() const;
    // Every item, blank ones included (as the list shows them).
    const std::vector<std::string>& Items() const { return items_; }
    // The non-blank items.
    std::vector<std::string> StoredItems() const;

    int Selected() const { return selected_; }  // -1: none
    bool LineEnabled() const { return lineEnabled_; }
    const std::string& LineText() const { return line_; }

    // An item was clicked (an index outside the list selects nothing).
    void Click(int index);
    // The user typed in the line: the selected item becomes the text.
    void Type(const std::string& text);
    // "添加": an empty item at the top, selected; the caller focuses the line.
    void Add();
    // "删除": the selected item goes; nothing is selected afterwards.
    void Delete();

private:
    std::vector<std::string> items_;
    int selected_ = -1;
    bool lineEnabled_ = false;
    std::string line_;
};

} // namespace tq
