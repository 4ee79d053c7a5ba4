#pragma once
// The condition dialog ("比较条件设置") without its widgets: five check boxes that
// together make one condition code (1 greater or newer, 2 smaller or older, 4 equal,
// 7 not compared). The compare tool and the site dialog open it with a code and take
// the code of "确定".

#include <cstdint>

namespace tq {

inline constexpr const char* kCompTjSetCaption = "比较条件设置";

// The boxes, in the dialog's order.
enum class TCompTjBox { NotCompared, Different, Equal, Greater, Smaller };

struct TCompTjBoxState {
    bool Checked = false;
    bool Enabled = true;
};

class TCompTjSet {
public:
    // The boxes the code checks: 7 "不比较"; 3 "不同"; 1 "大于"; 2 "小于"; 4 "相同";
    // 6 "小于" and "相同"; 5 "大于" and "相同"; 0 (or any other value) none. A checked
    // "不比较" or "不同" disables the others from the start, as a click on it would:
    // a box that looks usable must also count.
    explicit TCompTjSet(int32_t code);

    static const char* BoxCaption(TCompTjBox box);
    TCompTjBoxState Box(TCompTjBox box) const { return boxes_[Index(box)]; }

    // A click on an enabled box turns it over. "不比较" and "不同" each disable the other
    // four while checked and enable them again when unchecked.
    void Click(TCompTjBox box);

    // The code of "确定": 3 when "不同" is checked and enabled, else 7 when "不比较" is,
    // else the sum of 1 "大于", 2 "小于" and 4 "相同" over the boxes checked and enabled.
    int32_t Code() const;

private:
    static int Index(TCompTjBox box) { return static_cast<int>(box); }
    void SetOthersEnabled(TCompTjBox except, bool enabled);

    TCompTjBoxState boxes_[5];
};

} // namespace tq
