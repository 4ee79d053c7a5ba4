/*
 * Keeps five box states and converts between them and a condition code. The constructor checks
 * boxes from a code, Click flips a box and applies the disabling rule of the two exclusive boxes,
 * and Code adds up the boxes that are both checked and enabled.
 */
#include "ui/CompTjSet.h"

namespace tq {

TCompTjSet::TCompTjSet(int32_t code) {
    auto check = [this](TCompTjBox b) { boxes_[Index(b)].Checked = true; };
    switch (code) {
    case 7: check(TCompTjBox::NotCompared); break;
    case 3: check(TCompTjBox::Different); break;
    case 1: check(TCompTjBox::Greater); break;
    case 2: check(TCompTjBox::Smaller); break;
    case 4: check(TCompTjBox::Equal); break;
    case 6: check(TCompTjBox::Smaller); check(TCompTjBox::Equal); break;
    case 5: check(TCompTjBox::Greater); check(TCompTjBox::Equal); break;
    default: break;
    }
    // Only the two exclusive boxes disable the others here. The combined codes 5 and 6 leave every
    // box enabled.
    if (Box(TCompTjBox::NotCompared).Checked) SetOthersEnabled(TCompTjBox::NotCompared, false);
    if (Box(TCompTjBox::Different).Checked) SetOthersEnabled(TCompTjBox::Different, false);
}

const char* TCompTjSet::BoxCaption(TCompTjBox box) {
    switch (box) {
    case TCompTjBox::NotCompared: return "不比较";
    case TCompTjBox::Different: return "不同";
    case TCompTjBox::Equal: return "相同";
    case TCompTjBox::Greater: return "大于";
    case TCompTjBox::Smaller: return "小于";
    }
    return "";
}

void TCompTjSet::SetOthersEnabled(TCompTjBox except, bool enabled) {
    for (auto& b : boxes_)
        if (&b != &boxes_[Index(except)]) b.Enabled = enabled;
}

void TCompTjSet::Click(TCompTjBox box) {
    TCompTjBoxState& b = boxes_[Index(box)];
    if (!b.Enabled) return;
    b.Checked = !b.Checked;
    if (box == TCompTjBox::NotCompared || box == TCompTjBox::Different) SetOthersEnabled(box, !b.Checked);
}

int32_t TCompTjSet::Code() const {
    auto counts = [this](TCompTjBox b) { return Box(b).Checked && Box(b).Enabled; };
    // "不同" is tested first, so it takes priority. Otherwise, for example, "大于" with "相同" gives 1 +
    // 4 = 5.
    if (counts(TCompTjBox::Different)) return 3;
    if (counts(TCompTjBox::NotCompared)) return 7;
    return (counts(TCompTjBox::Greater) ? 1 : 0) + (counts(TCompTjBox::Smaller) ? 2 : 0) +
           (counts(TCompTjBox::Equal) ? 4 : 0);
}

} // namespace tq
