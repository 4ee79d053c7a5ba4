#pragma once
// The batch job generator ("新建成批任务") without its widgets: from an address holding
// the wildcard "(*)" and a range of numbers or letters, the list of addresses it stands
// for, and the preview of its first and last one. The dialog rebuilds the list from
// its fields on every change.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tq {

inline constexpr const char* kBatchWildcard = "(*)";
// More addresses than this would flood the running list (and memory) on a slip of the
// keyboard, so a wider range gives no list and this message.
inline constexpr size_t kMaxBatchURLs = 10000;
inline constexpr const char* kMsgBatchTooMany = "最多只能生成10000个地址";
// Widths beyond this make no sensible address; the dialog's box stops there too.
inline constexpr int kMaxBatchWidth = 64;
// One generated address may not grow beyond this (a long address with many wildcards
// and a wide value), which bounds the whole list at about 40 MB.
inline constexpr size_t kMaxBatchURLBytes = 4096;
inline constexpr const char* kMsgBatchTooLong = "生成的地址太长";

// What the dialog's fields hold.
struct TBatchFields {
    std::string Template;          // "地址："
    bool Letters = false;          // false: the number radio, true: the letter radio
    int64_t NumberFrom = 0;        // the number boxes, both 0 at opening
    int64_t NumberTo = 0;
    std::string LetterFrom = "a";  // the letter boxes (one character each)
    std::string LetterTo = "b";
    int Width = 2;                 // "通配符长"
};

struct TBatchList {
    std::vector<std::string> URLs;
    // The first address, "到" and the last, one a line; empty when no wildcard was
    // replaced or the list is empty.
    std::string Preview;
    // Why the list is empty although the template is not (too many or too long
    // addresses); empty otherwise.
    std::string Error;
};

// Builds the list from the fields:
// - a blank template gives an empty list (emptying the address empties the list, so
//   "确定" never hands over addresses the user has deleted);
// - numbers: From to To (swapped when To < From), each written with at least Width
//   digits, zero-padded after the sign (Width <= 0: no padding);
// - letters: from the first character of LetterFrom to that of LetterTo (an empty box
//   counts as a space; swapped when To < From), each repeated Width times (Width <= 0:
//   empty); characters are Unicode code points (ASCII letters count as their bytes),
//   codes without a UTF-8 form (surrogates) are skipped;
// - every "(*)" of a copy of the template is replaced by the value (ReplaceWildcard);
// - more than kMaxBatchURLs addresses, a width over kMaxBatchWidth or an address over
//   kMaxBatchURLBytes give an empty list with Error set.
TBatchList BuildBatchList(const TBatchFields& fields);

// While text holds "(*)", its first occurrence is replaced by value. Terminates for
// every value: an occurrence formed anew uses up a "(" or a "*" of the text that the
// value cannot give back.
std::string ReplaceWildcard(std::string text, const std::string& value);

// The number N with at least width digits, zeros after the sign: (-5, 3) -> "-005".
std::string PadNumber(int64_t n, int width);

// The first (UTF-8) character of text; the letter boxes are cut to it on every change.
// An invalid lead byte counts as one character.
std::string FirstCharacter(const std::string& text);

} // namespace tq
