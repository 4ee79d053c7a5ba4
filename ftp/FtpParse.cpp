/*
 * Turns FTP directory-listing lines from many server families into a name, kind, attributes, link
 * target, size and date, and fills TQNFileData entries from listing lines or MLSD fact lines.
 * ParseInto picks a family parser by server type; each parser fills a Parsed whose text fields are
 * views into the line, and Store or LineToFileData copies them out before the line goes away.
 * Every family's date is first written into a fixed-size TextBuf in one "month/day/year
 * hour:minute AM|PM" shape, which ReadListDate and NormaliseInto then split into numeric fields
 * and a day count from 1899-12-30. A ListToday gives the current date for listings that print a
 * time instead of a year; an out-of-range one falls back to the local clock. Columns are found by
 * the lazy Words scanner or by TakeWord, depending on the family.
 */
#include "ftp/FtpParse.h"

#include "ftp/FtpReply.h"

#include <algorithm>

#include <initializer_list>
#include <charconv>
#include <cstring>
#include <ctime>

namespace tq {

namespace {

// ---- small text helpers -------------------------------------------------------------

constexpr bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Strips every byte up to and including the blank from both ends, so tabs, CR and LF go as well;
// bytes above 0x7F (non-ASCII names) are kept because the test casts to unsigned char.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsTrimmed(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsTrimmed(s.back())) s.remove_suffix(1);
    return s;
}

bool Contains(std::string_view s, std::string_view what) { return s.find(what) != s.npos; }

// An empty text is not a number here, so callers that use it to pick a size, day or year column
// never accept an empty word.
bool IsAllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!IsDigit(c)) return false;
    return true;
}

// Listing words and dates are short: a plain loop beats a library call here.
size_t FindChar(std::string_view s, char c, size_t from = 0) {
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] == c) return i;
    return std::string_view::npos;
}

// Finds the first "->", the separator between a link's name and its target; the loop stops one
// short of the end so a trailing "-" is never read past.
size_t FindArrow(std::string_view s) {
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '-' && s[i + 1] == '>') return i;
    return std::string_view::npos;
}

bool StartsWith(std::string_view s, std::string_view what) {
    return s.size() >= what.size() && s.substr(0, what.size()) == what;
}

bool EndsWith(std::string_view s, std::string_view what) {
    return s.size() >= what.size() && s.substr(s.size() - what.size()) == what;
}

// Only a plain substring test: the caller must upper-case both the text and the word, as
// DetectServerType does.
bool ContainsUpper(std::string_view upper, std::string_view what) { return Contains(upper, what); }

// Decimal digits only, at most nine of them, so the value always fits.
bool ReadSmallNumber(std::string_view s, int& out) {
    // Nine digits at most give 999999999, below the int limit; no sign is accepted and out is left
    // untouched on failure.
    if (s.empty() || s.size() > 9) return false;
    int v = 0;
    for (char c : s) {
        if (!IsDigit(c)) return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// A bounded text builder on the stack: listing dates are short, and a date part that
// would not fit is no date.
class TextBuf {
public:
    // A piece that does not fit whole is dropped entirely and the buffer marked overflowed, so the
    // text never ends in half a piece; callers check Ok before using View.
    void Add(std::string_view s) {
        if (s.empty()) return;
        if (s.size() > sizeof(buf_) - len_) {
            overflow_ = true;
            return;
        }
        std::memcpy(buf_ + len_, s.data(), s.size());
        len_ += s.size();
    }
    void Add(char c) {
        if (len_ >= sizeof(buf_)) {
            overflow_ = true;
            return;
        }
        buf_[len_++] = c;
    }
    // Values 0 to 99 are written digit by digit without a library call; negatives and larger
    // values go through to_chars, whose 24 bytes hold any long long.
    void AddNumber(long long v) {
        if (v >= 0 && v < 100) {
            if (v >= 10) Add(char('0' + v / 10));
            Add(char('0' + v % 10));
            return;
        }
        char tmp[24];
        auto r = std::to_chars(tmp, tmp + sizeof(tmp), v);
        Add(std::string_view(tmp, size_t(r.ptr - tmp)));
    }
    // Pads 0 to 9 with a leading zero, e.g. 7 gives "07"; other values are written as they are.
    void AddTwoDigits(int v) {
        if (v >= 0 && v < 10) Add('0');
        AddNumber(v);
    }
    // Resets the overflow flag too, so a buffer can be refilled after a failed first reading
    // (ParseVms, ParseEplf).
    void Clear() { len_ = 0; overflow_ = false; }
    bool Ok() const { return !overflow_; }
    std::string_view View() const { return {buf_, len_}; }
private:
    char buf_[120];
    size_t len_ = 0;
    bool overflow_ = false;
};

// Days since 1970-01-01 of a proleptic Gregorian date (the day may run past the month).
constexpr long long DaysFromCivil(long long y, int m, int d) {
    // January and February are counted in the previous year, so each computed year starts in March
    // and a leap day is its last day. Worked: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306,
    // doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil. Worked: z 0 becomes 719468, era 4, doe 135080, yoe 369, doy 306,
// mp 10, so day 1, month 1 and year 369 + 1600 + 1 = 1970.
void CivilFromDays(long long z, long long& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12; NormaliseInto only calls it after checking the month range.
int DaysInMonth(int y, int m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// A ListToday with a non-positive year or a month or day out of range is replaced by the local
// clock's date, so callers may pass one they never filled in.
ListToday ResolveToday(const ListToday& today) {
    if (today.Year > 0 && today.Month >= 1 && today.Month <= 12 && today.Day >= 1 && today.Day <= 31)
        return today;
    return ListTodayFromClock();
}

// ---- the word scanner ---------------------------------------------------------------

// The words of a line as ListToken sees them: runs of blanks count as one blank, a word
// counts only when a blank follows it. Words are found as far as they are asked for,
// so the name at the end of a line is not scanned word by word.
class Words {
public:
    explicit Words(std::string_view line) : line_(line) {}
    // An absent word, including the last word of the line (no blank follows it), reads as an empty
    // view. A line starting with a blank has an empty word 0, since scanning begins at the first
    // byte.
    std::string_view operator[](int n) {
        if (n < 0 || !Reach(n)) return {};
        return n < kMax ? std::string_view(line_.data() + begin_[n], end_[n] - begin_[n]) : far_;
    }
    // Where word n ends in the line, or npos when there is no such word.
    size_t EndOf(int n) {
        // Past the cached range the end is worked out from where far_ points inside the line.
        if (n < 0 || !Reach(n)) return std::string_view::npos;
        return n < kMax ? end_[n] : size_t(far_.data() - line_.data()) + far_.size();
    }
private:
    // Scans until word n is known; false when the line has no word n.
    bool Reach(int n) {
        if (n < count_) return true;
        if (done_) return false;
        // Words from index 16 on are not cached: each request rescans the line from its start and
        // keeps only the requested word in far_.
        if (n >= kMax) {
            far_ = {};
            size_t i = 0;
            for (int k = 0;; ++k) {
                const size_t s = i;
                while (i < line_.size() && line_[i] != ' ') ++i;
                if (i >= line_.size()) return false;
                if (k == n) {
                    far_ = line_.substr(s, i - s);
                    return true;
                }
                while (i < line_.size() && line_[i] == ' ') ++i;
            }
        }
        const char* const base = line_.data();
        const size_t size = line_.size();
        // Each word is recorded only when a blank follows it; the first word without one sets
        // done_, so later requests fail at once. Example: in "a b c" words 0 and 1 are "a" and
        // "b", and word 2 does not exist.
        while (count_ <= n) {
            size_t i = pos_;
            size_t e = i;
            while (e < size && base[e] != ' ') ++e;
            if (e >= size) {
                done_ = true;
                return false;
            }
            begin_[count_] = i;
            end_[count_] = e;
            ++count_;
            i = e + 1;
            while (i < size && base[i] == ' ') ++i;
            pos_ = i;
        }
        return true;
    }
    static constexpr int kMax = 16;
    std::string_view line_;
    std::string_view far_;
    size_t begin_[kMax];
    size_t end_[kMax];
    size_t pos_ = 0;
    int count_ = 0;
    bool done_ = false;
};

// Takes the next word off the front (the whole text when it has no blank) and leaves
// the trimmed rest.
std::string_view TakeWord(std::string_view& rest) {
    // The taken word ends at the first blank and the rest is trimmed, so runs of blanks collapse;
    // the final word is the whole remaining text, which lets ParseUnixL8 keep names containing
    // blanks.
    const size_t b = rest.find(' ');
    if (b == rest.npos) {
        std::string_view w = rest;
        rest = {};
        return w;
    }
    std::string_view w = rest.substr(0, b);
    rest = Trim(rest.substr(b + 1));
    return w;
}

// ---- dates --------------------------------------------------------------------------

// Month number from the first letters of an English month name, 0 when unknown.
int MonthFromLetters(std::string_view t) {
    // Decides from at most three letters and never checks the rest. Example: "Jun" has second
    // letter 'u' and third 'n', giving 6, while "Jul" gives 7; any 'A' word whose second letter is
    // not 'p' is August, and an unknown first letter gives 0.
    if (t.empty()) return 0;
    const char c1 = t.size() > 1 ? LowerAscii(t[1]) : '\0';
    const char c2 = t.size() > 2 ? LowerAscii(t[2]) : '\0';
    switch (UpperAscii(t[0])) {
    case 'A': return c1 == 'p' ? 4 : 8;
    case 'D': return 12;
    case 'F': return 2;
    case 'J': return c1 == 'a' ? 1 : (c2 == 'n' ? 6 : 7);
    case 'M': return c2 == 'r' ? 3 : 5;
    case 'N': return 11;
    case 'O': return 10;
    case 'S': return 9;
    default: return 0;
    }
}

// Position in MonthAbbrevTable of the first entry found in the upper-cased word; 1 when
// none is found.
int MonthFromTable(std::string_view word) {
    // Only the first 16 characters are upper-cased and searched; a table entry anywhere in the
    // word counts, and a word matching none yields 1.
    char up[16];
    const size_t n = word.size() < sizeof(up) ? word.size() : sizeof(up);
    for (size_t i = 0; i < n; ++i) up[i] = UpperAscii(word[i]);
    const std::string_view u(up, n);
    for (size_t m = 0; m < MonthAbbrevTable.size(); ++m)
        if (Contains(u, MonthAbbrevTable[m])) return int(m) + 1;
    return 1;
}

// Packs three upper-cased bytes into one integer so a switch can match month names in any case.
constexpr uint32_t MonthKey(char a, char b, char c) {
    return uint32_t(uint8_t(UpperAscii(a))) << 16 | uint32_t(uint8_t(UpperAscii(b))) << 8 |
           uint32_t(uint8_t(UpperAscii(c)));
}

// A word that is exactly a month name of MonthAbbrevTable, in any case.
bool IsMonthWord(std::string_view w) {
    // Only the twelve three-letter English abbreviations listed below count, in any letter case.
    if (w.size() != 3) return false;
    switch (MonthKey(w[0], w[1], w[2])) {
    case MonthKey('J', 'A', 'N'): case MonthKey('F', 'E', 'B'): case MonthKey('M', 'A', 'R'):
    case MonthKey('A', 'P', 'R'): case MonthKey('M', 'A', 'Y'): case MonthKey('J', 'U', 'N'):
    case MonthKey('J', 'U', 'L'): case MonthKey('A', 'U', 'G'): case MonthKey('S', 'E', 'P'):
    case MonthKey('O', 'C', 'T'): case MonthKey('N', 'O', 'V'): case MonthKey('D', 'E', 'C'):
        return true;
    default:
        return false;
    }
}

// The year for a listing date that carries a time instead of a year: this year, or the
// one before when the date would lie more than a day ahead of today (servers print the
// time only for recent entries, so such a date is from last year).
int YearForRecentDate(int month, std::string_view dayText, const ListToday& given) {
    const ListToday today = ResolveToday(given);
    int day = 0;
    // A missing or unreadable month or day keeps the current year rather than failing.
    if (month < 1 || month > 12 || !ReadSmallNumber(Trim(dayText), day) || day < 1 || day > 31)
        return today.Year;
    // Worked: today 2024-01-10 and a listing date of Dec 20 lie 345 days apart, so the year is
    // 2023; Jan 11 is only 1 day ahead and keeps 2024.
    const long long ahead = DaysFromCivil(today.Year, month, day) -
                            DaysFromCivil(today.Year, today.Month, today.Day);
    return ahead > 1 ? today.Year - 1 : today.Year;
}

// Keeps the last two digits, brings negative remainders into 0 to 99 and pads, e.g. 2005 gives
// "05".
void AddYear2(TextBuf& out, int year) {
    int y = year % 100;
    if (y < 0) y += 100;
    out.AddTwoDigits(y);
}

// Reads "Mon D HH:MM" or "Mon D YYYY". Worked: "Mar 15 13:05" gives "3/15/yy 1:05 PM" with yy from
// YearForRecentDate; "Mar 5 2003" gives "3/5/03 12:00 AM". An unknown month leaves the month slot
// empty, which ReadListDate later refuses.
bool MonthDayTimeInto(std::string_view text, TextBuf& out, const ListToday& today) {
    const int month = MonthFromLetters(text);
    const size_t blank = FindChar(text, ' ');
    if (blank == text.npos) return false;
    std::string_view rest = text.substr(blank + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) return false;

    // The day is the first two characters after the blank; for a one-digit day "5 2003" they are
    // "5 " and trim to "5".
    const std::string_view day = Trim(rest.substr(0, 2));
    // Skips the day and its blank when the third character is a blank, otherwise just two
    // characters (or all that is left), so both "15 12:30" and "5 2003" leave the time or year.
    rest.remove_prefix(rest.size() > 2 && rest[2] == ' ' ? 3 : (rest.size() < 2 ? rest.size() : 2));

    if (month > 0) out.AddNumber(month);
    out.Add('/');
    out.Add(day);
    out.Add('/');
    if (FindChar(rest, ':') != rest.npos) {
        AddYear2(out, YearForRecentDate(month, day, today));
        out.Add(' ');
        const std::string_view t = Trim(rest);
        int h = 0;
        // Only a five-character time has its hour read; other lengths keep hour 0 and go to the AM
        // branch with their text unchanged.
        if (t.size() == 5 && !ReadSmallNumber(t.substr(0, 2), h)) return false;
        // Hour 12 stays "12:xx AM" here; ReadListDate adds 12 only for PM, so noon keeps hour 12
        // and 00:15 keeps hour 0.
        if (t.size() == 5 && h >= 13) {
            out.AddNumber(h - 12);
            out.Add(t.substr(2));
            out.Add(" PM");
        } else {
            // "09:07" reads "9:07"; a time of another length keeps its text.
            out.Add(!t.empty() && t.front() == '0' ? t.substr(1) : t);
            out.Add(" AM");
        }
    } else {
        const std::string_view y = Trim(rest);
        // A four-digit year keeps its last two digits, "2003" giving "03"; a shorter year text is
        // dropped.
        out.Add(y.size() > 2 ? y.substr(2) : std::string_view());
        out.Add(" 12:00 AM");
    }
    return out.Ok();
}

// The date words of a listing line, joined by blanks, normalised into out.
bool WordsDateInto(std::initializer_list<std::string_view> words, TextBuf& out, const ListToday& today) {
    // Missing words are empty views and still get their joining blank, so the joined text always
    // has as many blanks as words minus one.
    TextBuf joined;
    bool first = true;
    for (std::string_view word : words) {
        if (!first) joined.Add(' ');
        joined.Add(word);
        first = false;
    }
    return joined.Ok() && MonthDayTimeInto(joined.View(), out, today);
}

// month "/" day "/0 " H ":" M " " AM-or-PM, the date form of the L8 families.
bool L8DateInto(int month, int day, std::string_view timeWord, bool readTime, TextBuf& out) {
    // Hour and minute stay 1 when no time is read (directories, or a word without a colon), giving
    // "1:1 AM"; the "/0 " year later reads as 2000 in ReadListDate.
    int h = 1, m = 1;
    if (readTime) {
        const size_t colon = FindChar(timeWord, ':');
        if (colon != timeWord.npos) {
            if (!ReadSmallNumber(timeWord.substr(0, colon), h)) return false;
            if (!ReadSmallNumber(timeWord.substr(colon + 1), m)) return false;
        }
    }
    // Hour 12 stays AM, matching the noon rule of ReadListDate.
    const bool pm = h >= 13;
    if (pm) h -= 12;
    out.AddNumber(month);
    out.Add('/');
    out.AddNumber(day);
    out.Add("/0 ");
    out.AddNumber(h);
    out.Add(':');
    out.AddNumber(m);
    out.Add(pm ? " PM" : " AM");
    return out.Ok();
}

// Turns positions 2 and 5 of the date into slashes and splits the time from its marker. Worked:
// "03-15-05" and "12:30PM" give "03/15/05 12:30 PM"; a four-digit year stays four digits. Overflow
// is left for the caller to check.
void DosDateInto(std::string_view dateWord, std::string_view timeWord, TextBuf& out) {
    for (size_t i = 0; i < dateWord.size(); ++i) out.Add(i == 2 || i == 5 ? '/' : dateWord[i]);
    out.Add(' ');
    out.Add(timeWord.substr(0, 5));
    out.Add(' ');
    if (timeWord.size() > 5) out.Add(timeWord.substr(5, 2));
}

// Reads the value as seconds since 1970 and writes "mm/dd/yy HH:MM" in 24-hour form. Worked: 90061
// is day 1 plus 3661 seconds, giving "01/02/70 01:01". More than 12 digits, a non-digit or an
// empty text gives kEplfDefaultDate.
void EplfTimeInto(std::string_view seconds, TextBuf& out) {
    // Anything after 9999-12-31 is no time stamp.
    constexpr unsigned long long kMax = 253402300799ULL;
    unsigned long long v = 0;
    bool ok = !seconds.empty() && seconds.size() <= 12;
    for (char c : seconds) {
        if (!ok) break;
        if (!IsDigit(c)) ok = false;
        else v = v * 10 + unsigned(c - '0');
    }
    if (!ok || v > kMax) {
        out.Add(kEplfDefaultDate);
        return;
    }
    long long y = 0;
    int m = 0, d = 0;
    CivilFromDays(static_cast<long long>(v / 86400), y, m, d);
    const int secOfDay = int(v % 86400);
    out.AddTwoDigits(m);
    out.Add('/');
    out.AddTwoDigits(d);
    out.Add('/');
    AddYear2(out, int(y));
    out.Add(' ');
    out.AddTwoDigits(secOfDay / 3600);
    out.Add(':');
    out.AddTwoDigits(secOfDay / 60 % 60);
}

// VMS dates read "15-MAR-2003 12:30:00"; they become the month-name form's text.
bool VmsDateInto(std::string_view dateWord, std::string_view timeWord, TextBuf& out) {
    // Worked: "15-MAR-2003" with "14:05:00" gives "3/15/03 2:05 PM"; the seconds are dropped and a
    // date without two hyphens or with a month outside the twelve names is refused.
    const size_t d1 = dateWord.find('-');
    if (d1 == dateWord.npos) return false;
    const size_t d2 = dateWord.find('-', d1 + 1);
    if (d2 == dateWord.npos) return false;
    int day = 0, year = 0, h = 0, m = 0;
    const std::string_view mon = dateWord.substr(d1 + 1, d2 - d1 - 1);
    if (!ReadSmallNumber(dateWord.substr(0, d1), day) || !IsMonthWord(mon) ||
        !ReadSmallNumber(dateWord.substr(d2 + 1), year))
        return false;
    const size_t c1 = timeWord.find(':');
    if (c1 == timeWord.npos || !ReadSmallNumber(timeWord.substr(0, c1), h)) return false;
    std::string_view minutes = timeWord.substr(c1 + 1);
    minutes = minutes.substr(0, minutes.find(':'));
    if (!ReadSmallNumber(minutes, m)) return false;
    out.AddNumber(MonthFromLetters(mon));
    out.Add('/');
    out.AddNumber(day);
    out.Add('/');
    AddYear2(out, year);
    out.Add(' ');
    const bool pm = h >= 13;
    out.AddNumber(pm ? h - 12 : h);
    out.Add(':');
    out.AddTwoDigits(m);
    out.Add(pm ? " PM" : " AM");
    return out.Ok();
}

// ---- one parsed line ----------------------------------------------------------------

// The fields of a parsed line as views into the line (or into composed), so a line is
// read without touching the heap.
struct Parsed {
    // Views into the line passed to the parser, or into composed; they are valid only while both
    // live.
    std::string_view name, attributes, link, size;
    bool isDir = false;
    TextBuf date;
    // name points into this string for VM and VPS lines, so it must not be reassigned while name
    // is in use.
    std::string composed;  // names built from several words (VM, VPS)
};

// The text after word n and its blank, cut at "->" and trimmed; empty when word n does not exist.
std::string_view NameAfterWord(std::string_view line, Words& w, int n) {
    const size_t end = w.EndOf(n);
    if (end == std::string_view::npos || end + 1 > line.size()) return {};
    std::string_view rest = line.substr(end + 1);
    const size_t arrow = FindArrow(rest);
    if (arrow != rest.npos) rest = rest.substr(0, arrow);
    return Trim(rest);
}

// Uses the first "->" anywhere in the line and keeps the arrow in link; a line with a link gets
// its kind from the target's text, not from the line's first letter.
void ApplyLink(std::string_view linkSource, Parsed& p) {
    const size_t arrow = FindArrow(linkSource);
    p.link = arrow == linkSource.npos ? std::string_view() : linkSource.substr(arrow);
    if (!p.link.empty()) p.isDir = LinkTargetIsDir(p.link);
}

// The size column of a UNIX-style line: the number right before the first month name
// that is followed by a day and a time or year. Owners and groups of any width (even
// run together) then leave the size where it is. 0 when there is no such column.
int SizeColumnBeforeMonth(Words& w) {
    // m starts at 3 so the size is word 2 or later, and word m+2 must be followed by a blank; m
    // stays below 14 so every word asked for is in Words' cache. Worked: in "-rw-r--r-- 1 own grp
    // 1024 Mar 15 12:30 f" the month is word 5 and 4 is returned; with owner and group run
    // together it would be 3.
    for (int m = 3; m < 14 && w.EndOf(m + 2) != std::string_view::npos; ++m) {
        if (!IsMonthWord(w[m])) continue;
        const std::string_view size = w[m - 1], day = w[m + 1], tail = w[m + 2];
        int d = 0;
        if (!IsAllDigits(size)) continue;
        if (!ReadSmallNumber(day, d) || day.size() > 2 || d < 1 || d > 31) continue;
        const bool isTime = tail.size() >= 4 && tail.size() <= 5 && FindChar(tail, ':') != tail.npos;
        const bool isYear = tail.size() == 4 && IsAllDigits(tail);
        if (isTime || isYear) return m - 1;
    }
    return 0;
}

bool ParseGeneric(uint8_t type, std::string_view line, Parsed& p, const ListToday& today) {
    Words w(line);
    // ParseInto has already refused an empty line, so front is safe.
    const char first = line.front();
    if (IsDigit(first)) {
        // DOS style: date, time, <DIR> or size, then the name from the fortieth column.
        const std::string_view size = w[2];
        p.isDir = size == "<DIR>";
        p.size = p.isDir ? std::string_view("0") : size;
        DosDateInto(w[0], w[1], p.date);
        const size_t sizeEnd = w.EndOf(2);
        if (sizeEnd == std::string_view::npos) return false;
        // The name is taken from column 39 only when the size ended before column 38, column 38 is
        // a blank and column 39 is not; otherwise it is everything after the size.
        if (line.size() > 39 && sizeEnd <= 38 && line[38] == ' ' && line[39] != ' ') {
            p.name = line.substr(39);
        } else {
            // Wider columns (four-digit years, long sizes): the name follows the size.
            std::string_view rest = line.substr(sizeEnd);
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            p.name = rest;
        }
        return !p.name.empty() && p.date.Ok();
    }
    // A leading 'l' first marks a directory; a "->" target found below decides the real kind.
    if (first == 'd' || first == 'l') p.isDir = true;
    else if (first == '-' || first == 'f') p.isDir = false;
    else return false;

    p.attributes = w[0];
    int c = 0;
    // These families have a fixed size column (NetPresenz's differs for directories); every other
    // type looks for it before the month.
    if (type == ftpstNetTerm) {
        c = 2;
    } else if (type == ftpstNetware) {
        c = 3;
    } else if (type == ftpstNetPresenz) {
        c = p.isDir ? 2 : 3;
    } else {
        const std::string_view w1 = w[1];
        if (w1.empty()) return false;
        c = SizeColumnBeforeMonth(w);
        // No month column found: a second word starting with "[" or attributes longer than ten
        // characters put the size at word 3, otherwise a short word 2 (eight characters or fewer)
        // puts it at word 4.
        if (c == 0) {
            if (w1.front() == '[' || p.attributes.size() > 10) c = 3;
            else c = w[2].size() <= 8 ? 4 : 3;
        }
    }
    p.size = w[c];

    // The three words after the size are the month, the day and the time or year.
    if (!WordsDateInto({w[c + 1], w[c + 2], w[c + 3]}, p.date, today)) return false;

    // The name follows the time word and one blank; a link target follows "->".
    const size_t end = w.EndOf(c + 3);
    if (end == std::string_view::npos) return false;
    // The word end always has a blank after it, so end + 1 is within the line.
    const std::string_view tail = line.substr(end + 1);
    const size_t arrow = FindArrow(tail);
    p.name = Trim(arrow == tail.npos ? tail : tail.substr(0, arrow));
    if (p.name.empty()) return false;
    if (arrow != tail.npos) {
        p.link = tail.substr(arrow);
        p.isDir = LinkTargetIsDir(p.link);
    }
    return true;
}

bool ParseVms(std::string_view line, Parsed& p, const ListToday& today) {
    // A VMS name carries a ";" version, so lines without one are refused early.
    if (!Contains(line, ";")) return false;
    Words w(line);
    std::string_view name = w[0];
    if (name.empty()) return false;
    name = name.substr(0, name.find(';'));
    // Example: "SUB.DIR;1" becomes a directory named "SUB"; only the first ".DIR" counts.
    const size_t dir = name.find(".DIR");
    p.isDir = dir != name.npos;
    if (p.isDir) name = name.substr(0, dir);
    if (name.empty()) return false;
    p.name = name;
    p.size = w[1];
    // A date that is not in "DD-MON-YYYY HH:MM" form is tried again as month-name words after the
    // buffer is cleared.
    if (!VmsDateInto(w[2], w[3], p.date)) {
        p.date.Clear();
        if (!WordsDateInto({w[2], w[3]}, p.date, today)) return false;
    }
    ApplyLink(line, p);
    return true;
}

bool ParseVm(std::string_view line, Parsed& p, const ListToday& today) {
    Words w(line);
    if (w[0].empty()) return false;
    // The name is word 0, a dot and word 1; the size is word 3 and the date words 6 and 7, and
    // every entry is a file.
    p.composed.assign(w[0]);
    p.composed += '.';
    p.composed.append(w[1]);
    p.name = p.composed;
    p.size = w[3];
    p.isDir = false;
    if (!WordsDateInto({w[6], w[7]}, p.date, today)) return false;
    ApplyLink(line, p);
    return true;
}

// Lines holding any of these markers are summary or header lines; SunOS L8 lines are filtered the
// same way.
bool IsVpsNoise(std::string_view line) {
    return Contains(line, "=") || Contains(line, "totals:") || Contains(line, " rf trks") ||
           Contains(line, "track limit");
}

bool ParseVps(std::string_view line, Parsed& p, const ListToday& today) {
    if (IsVpsNoise(line)) return false;
    Words w(line);
    if (w[1].empty()) return false;
    p.composed.assign(1, '.');
    p.composed.append(w[1]);
    p.name = p.composed;
    p.size = w[2];
    p.isDir = false;
    // Word 7 is read as the month-name part and word 6 after it.
    if (!WordsDateInto({w[7], w[6]}, p.date, today)) return false;
    ApplyLink(line, p);
    return true;
}

bool ParseEplf(std::string_view line, Parsed& p) {
    // The leading "+" is skipped. Example: "+/,m0,\tpub" gives directory "pub" dated "01/01/70
    // 00:00" with size "0".
    std::string_view rest = line.substr(1);
    p.size = "0";
    p.date.Add(kEplfDefaultDate);
    // The facts end at the tab; the name after it may hold commas of its own.
    std::string_view facts = rest, name;
    const size_t tab = rest.find('\t');
    if (tab != rest.npos) {
        facts = rest.substr(0, tab);
        name = rest.substr(tab + 1);
    }
    size_t comma;
    // Only facts followed by a comma are read; each fact's first letter is its kind and the rest
    // its value, and empty facts are skipped.
    while ((comma = facts.find(',')) != facts.npos) {
        const std::string_view fact = facts.substr(0, comma);
        facts.remove_prefix(comma + 1);
        if (fact.empty()) continue;
        const std::string_view value = fact.substr(1);
        switch (fact.front()) {
        case '/': p.isDir = true; break;
        case 'i': p.link = value; break;
        case 'm':
            p.date.Clear();
            EplfTimeInto(value, p.date);
            break;
        case 'r': p.isDir = false; break;
        case 's': p.size = value; break;
        default: break;
        }
    }
    // Without a tab the name is whatever follows the last comma.
    p.name = Trim(tab != rest.npos ? name : facts);
    return !p.name.empty();
}

bool ParseUnixL8(std::string_view line, Parsed& p) {
    // A "total" line sets the name "." and fails; RunFamily and ParseListLine hand that "." to the
    // caller as Name.
    if (StartsWith(line, "tota")) {
        p.name = ".";
        return false;
    }
    p.isDir = !line.empty() && line.front() == 'd';
    std::string_view rest = line;
    const std::string_view attrs = TakeWord(rest);
    TakeWord(rest);  // link count
    TakeWord(rest);  // owner; this form has no group column
    const std::string_view size = TakeWord(rest);
    // A month word that matches no table entry still yields 1.
    const int month = MonthFromTable(TakeWord(rest));
    int day = 0;
    if (!ReadSmallNumber(TakeWord(rest), day)) return false;
    const std::string_view time = TakeWord(rest);
    // The time is read only for files, so directory lines always get the default hour and minute.
    if (!L8DateInto(month, day, time, !p.isDir, p.date)) return false;
    p.attributes = attrs;
    p.size = size;
    // The name is all remaining text, blanks included.
    p.name = rest;
    return !p.name.empty();
}

bool ParseSunOsL8(std::string_view line, Parsed& p) {
    if (IsVpsNoise(line)) return false;
    p.isDir = !line.empty() && line.front() == 'd';
    std::string_view rest = line;
    const std::string_view attrs = TakeWord(rest);
    TakeWord(rest);  // link count
    TakeWord(rest);  // owner
    TakeWord(rest);  // group
    const std::string_view size = TakeWord(rest);
    std::string_view monthWord = TakeWord(rest);
    // The month is a number, possibly followed by one of two suffix forms, which are removed
    // before it is read.
    if (EndsWith(monthWord, kListMonthUtf8)) monthWord.remove_suffix(kListMonthUtf8.size());
    else if (EndsWith(monthWord, kListMonthGbk)) monthWord.remove_suffix(kListMonthGbk.size());
    int month = 0, day = 0;
    if (!ReadSmallNumber(monthWord, month)) return false;
    if (!ReadSmallNumber(TakeWord(rest), day)) return false;
    const std::string_view time = TakeWord(rest);
    if (!L8DateInto(month, day, time, true, p.date)) return false;
    p.attributes = attrs;
    p.size = size;
    // Only one word is taken, so a name containing a blank is cut at it.
    p.name = TakeWord(rest);
    return !p.name.empty();
}

bool ParseUnixL8Net(std::string_view line, Parsed& p) {
    p.isDir = !line.empty() && line.front() == 'd';
    std::string_view rest = line;
    const std::string_view attrs = TakeWord(rest);
    TakeWord(rest);  // link count
    TakeWord(rest);  // owner
    TakeWord(rest);  // group
    const std::string_view size = TakeWord(rest);
    const int month = MonthFromTable(TakeWord(rest));
    int day = 0;
    if (!ReadSmallNumber(TakeWord(rest), day)) return false;
    const std::string_view time = TakeWord(rest);
    if (!L8DateInto(month, day, time, true, p.date)) return false;
    p.attributes = attrs;
    p.size = size;
    p.name = Trim(TakeWord(rest));
    return !p.name.empty();
}

// The three L8 families are tried before the "+" test, so only other types can read EPLF lines.
bool ParseInto(uint8_t type, std::string_view line, Parsed& p, const ListToday& today) {
    if (line.empty()) return false;
    switch (type) {
    case ftpstUNIXL8EX_51NET: return ParseUnixL8Net(line, p);
    case ftpstUNIXL8EX: return ParseUnixL8(line, p);
    case ftpstSUNOSL8EX: return ParseSunOsL8(line, p);
    default: break;
    }
    if (line.front() == '+') return ParseEplf(line, p);
    switch (type) {
    case ftpstVmsMultinet:
    case ftpstVmsUcx: return ParseVms(line, p, today);
    case ftpstVM: return ParseVm(line, p, today);
    case ftpstVMVPS: return ParseVps(line, p, today);
    default: return ParseGeneric(type, line, p, today);
    }
}

// Copies the views into the caller's strings, which must happen before the line and p go away.
void Store(const Parsed& p, std::string& Name, bool& IsDir, std::string& Attributes,
           std::string& Link, std::string& DateText, std::string& SizeText) {
    Name.assign(p.name);
    IsDir = p.isDir;
    Attributes.assign(p.attributes);
    Link.assign(p.link);
    DateText.assign(p.date.View());
    SizeText.assign(p.size);
}

using FamilyParser = bool (*)(std::string_view, Parsed&);

// Outputs are written only on success, apart from the "." of a total line.
bool RunFamily(FamilyParser f, std::string_view Line, std::string& Name, bool& IsDir,
               std::string& Attributes, std::string& Link, std::string& DateText,
               std::string& SizeText) {
    Parsed p;
    if (Line.empty()) return false;
    const bool ok = f(Line, p);
    if (ok) Store(p, Name, IsDir, Attributes, Link, DateText, SizeText);
    else if (p.name == ".") Name.assign(1, '.');
    return ok;
}

// Reads the normalised date into its parts; false when a separator or number is missing.
struct DateParts {
    int year, month, day, hour, minute;
};

// Needs the separators in the order "/", "/", " ", ":", " ". Worked: "3/15/03 1:05 PM" gives
// 2003-3-15 13:05; any marker other than "PM" leaves the hour as read.
bool ReadListDate(std::string_view text, DateParts& d) {
    const size_t s1 = FindChar(text, '/');
    if (s1 == text.npos) return false;
    const size_t s2 = FindChar(text, '/', s1 + 1);
    if (s2 == text.npos) return false;
    const size_t sp = FindChar(text, ' ', s2 + 1);
    if (sp == text.npos) return false;
    const size_t colon = FindChar(text, ':', sp + 1);
    if (colon == text.npos) return false;
    const size_t sp2 = FindChar(text, ' ', colon + 1);
    if (sp2 == text.npos) return false;
    const std::string_view marker = text.substr(sp2 + 1);
    if (!ReadSmallNumber(text.substr(0, s1), d.month) ||
        !ReadSmallNumber(text.substr(s1 + 1, s2 - s1 - 1), d.day) ||
        !ReadSmallNumber(text.substr(s2 + 1, sp - s2 - 1), d.year) ||
        !ReadSmallNumber(text.substr(sp + 1, colon - sp - 1), d.hour) ||
        !ReadSmallNumber(text.substr(colon + 1, sp2 - colon - 1), d.minute))
        return false;
    // Two-digit years get their century; a four-digit year (a DOS listing of 1975) is
    // taken as it stands.
    if (d.year < 100) d.year += d.year < 70 ? 2000 : 1900;
    // 12:xx PM is noon, not hour 24.
    if (marker == "PM" && d.hour < 12) d.hour += 12;
    // The record keeps 16-bit fields; larger values are no date.
    return d.year <= 0xFFFF && d.month <= 0xFFFF && d.day <= 0xFFFF && d.hour <= 0xFFFF &&
           d.minute <= 0xFFFF;
}

// When the text cannot be read, neither the entry nor text is touched. Fields out of calendar
// range (month 13) are still stored, but DateTime is then left as it was.
void NormaliseInto(std::string_view dateText, TQNFileData& e, TextBuf* text) {
    DateParts d{};
    if (!ReadListDate(dateText, d)) return;
    if (text) {
        text->AddNumber(d.year);
        text->Add('-');
        text->AddNumber(d.month);
        text->Add('-');
        text->AddNumber(d.day);
        text->Add(' ');
        text->AddNumber(d.hour);
        text->Add(':');
        text->AddTwoDigits(d.minute);
    }
    e.Year = uint16_t(d.year);
    e.Month = uint16_t(d.month);
    e.Day = uint16_t(d.day);
    e.Hour = uint16_t(d.hour);
    e.Minute = uint16_t(d.minute);
    e.Second = 0;
    e.MilliSecond = 0;
    const bool valid = d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 &&
                       d.day >= 1 && d.day <= DaysInMonth(d.year, d.month) && d.hour < 24 &&
                       d.minute < 60;
    if (valid) {
        // Days since 1899-12-30 with the time of day as fraction.
        constexpr long long kEpoch = DaysFromCivil(1899, 12, 30);
        const long long days = DaysFromCivil(d.year, d.month, d.day) - kEpoch;
        e.DateTime = double(days) + (d.hour * 60 + d.minute) / 1440.0;
    }
}

} // namespace

// ---- public routines ------------------------------------------------------------------

ListToday ListTodayFromClock() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r gives the local date; tm_year counts from 1900 and tm_mon from 0.
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::string CurrentYear2(const ListToday& today) {
    TextBuf b;
    // The year goes through the same validation as listing dates, so an invalid today uses the
    // clock's year.
    AddYear2(b, ResolveToday(today).Year);
    return std::string(b.View());
}

// The last word of Text has no blank after it and so reads as empty.
std::string_view ListToken(std::string_view Text, int N) {
    Words w(Text);
    return w[N];
}

// Joins words N, N+1 and, unless TwoWords, N+2; an empty string means the words did not form a
// date or did not fit.
std::string ListDateText(std::string_view Text, int N, bool TwoWords, const ListToday& today) {
    Words w(Text);
    TextBuf joined, out;
    joined.Add(w[N]);
    joined.Add(' ');
    joined.Add(w[N + 1]);
    if (!TwoWords) {
        joined.Add(' ');
        joined.Add(w[N + 2]);
    }
    if (!joined.Ok() || !MonthDayTimeInto(joined.View(), out, today)) return {};
    return std::string(out.View());
}

std::string_view NameAfterTime(std::string_view Line, int TimeWord) {
    Words w(Line);
    return NameAfterWord(Line, w, TimeWord);
}

std::string_view LinkText(std::string_view Line) {
    const size_t arrow = FindArrow(Line);
    // Keeps the arrow, e.g. "a -> b" gives "-> b"; empty when the line has no "->".
    return arrow == Line.npos ? std::string_view() : Line.substr(arrow);
}

bool LinkTargetIsDir(std::string_view LowerLink) {
    // Lower-cased here as well, so a caller's casing does not matter.
    char buf[256];
    std::string lowered;
    std::string_view low;
    if (LowerLink.size() <= sizeof(buf)) {
        for (size_t i = 0; i < LowerLink.size(); ++i) buf[i] = LowerAscii(LowerLink[i]);
        low = std::string_view(buf, LowerLink.size());
    } else {
        lowered.assign(LowerLink);
        for (char& ch : lowered) ch = LowerAscii(ch);
        low = lowered;
    }
    for (std::string_view marker : LinkFileMarkers)
        if (low.find(marker) != low.npos) return false;
    return true;
}

bool MonthDayTimeToDate(std::string_view Text, std::string& Out, const ListToday& today) {
    TextBuf b;
    if (!MonthDayTimeInto(Text, b, today)) return false;
    Out.assign(b.View());
    return true;
}

std::string DosDateToDate(std::string_view DateWord, std::string_view TimeWord) {
    TextBuf b;
    DosDateInto(DateWord, TimeWord, b);
    return std::string(b.View());
}

std::string EplfTimeToDate(std::string_view Seconds) {
    TextBuf b;
    EplfTimeInto(Seconds, b);
    return std::string(b.View());
}

bool ParseListLine(uint8_t ServerType, std::string_view Line, std::string& Name, bool& IsDir,
                   std::string& Attributes, std::string& Link, std::string& DateText,
                   std::string& SizeText, const ListToday& today) {
    Parsed p;
    const bool ok = ParseInto(ServerType, Line, p, today);
    if (ok) Store(p, Name, IsDir, Attributes, Link, DateText, SizeText);
    else if (ServerType == ftpstUNIXL8EX && p.name == ".") Name.assign(1, '.');
    return ok;
}

bool ParseEplfLine(std::string_view Line, std::string& Name, bool& IsDir, std::string& Attributes,
                   std::string& Link, std::string& DateText, std::string& SizeText) {
    // Refuses any line not starting with "+" before ParseEplf skips its first character.
    if (Line.empty() || Line.front() != '+') return false;
    return RunFamily(ParseEplf, Line, Name, IsDir, Attributes, Link, DateText, SizeText);
}

bool ParseSunOsL8Line(std::string_view Line, std::string& Name, bool& IsDir,
                      std::string& Attributes, std::string& Link, std::string& DateText,
                      std::string& SizeText) {
    return RunFamily(ParseSunOsL8, Line, Name, IsDir, Attributes, Link, DateText, SizeText);
}

bool ParseUnixL8Line(std::string_view Line, std::string& Name, bool& IsDir,
                     std::string& Attributes, std::string& Link, std::string& DateText,
                     std::string& SizeText) {
    return RunFamily(ParseUnixL8, Line, Name, IsDir, Attributes, Link, DateText, SizeText);
}

bool ParseUnixL8NetLine(std::string_view Line, std::string& Name, bool& IsDir,
                        std::string& Attributes, std::string& Link, std::string& DateText,
                        std::string& SizeText) {
    return RunFamily(ParseUnixL8Net, Line, Name, IsDir, Attributes, Link, DateText, SizeText);
}

uint8_t DetectServerType(std::string_view Text, uint8_t Current) {
    // A type already known is kept; only 0 triggers detection.
    if (Current != 0) return Current;
    std::string u(Text);
    for (char& c : u) c = UpperAscii(c);
    auto has = [&](std::string_view w) { return ContainsUpper(u, w); };
    // Order matters: SunOS with "L8" is tested before "UNIX", a text with both "UNIX" and "BSD" is
    // UNIX, and "VMS" comes before "VM" because "VM" is part of "VMS".
    if (has("SUNOS") && has("L8")) return ftpstSUNOSL8EX;
    if (has("UNIX")) return ftpstUNIX;
    if (has("BSD")) return ftpstBSD;
    if (has("SUNOS")) return ftpstSunOS;
    if (has("CLIX")) return ftpstClix;
    if (has("ULTRIX")) return ftpstULTRIX;
    if (has("MVS")) return ftpstMVS;
    if (has("QVT")) return ftpstQVT;
    if (has("NCSA")) return ftpstNCSA;
    if (has("WFTPD")) return ftpstWfTPD;
    if (has("WINDOWS_NT")) return ftpstMSfTP;
    if (has("CHAMELEON")) return ftpstChameleon;
    if (has("PROFTPD")) return ftpstUNIXL8EX_51NET;
    if (has("VMS")) return has("MULTINET") ? ftpstVmsMultinet : ftpstVmsUcx;
    if (has("VM")) return has("VPS") ? ftpstVMVPS : ftpstVM;
    return ftpstDefault;
}

bool ParseListSize(std::string_view SizeText, int64_t& Size) {
    // Blank or empty text counts as size 0; any sign, comma or other non-digit makes the size
    // unreadable.
    const std::string_view s = Trim(SizeText);
    if (s.empty()) {
        Size = 0;
        return true;
    }
    int64_t v = 0;
    for (char c : s) {
        if (!IsDigit(c)) return false;
        // A size that does not fit in 63 bits is refused, never wrapped.
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) return false;
    }
    Size = v;
    return true;
}

bool LineToFileData(std::string_view Line, TQNFileData& Entry, uint8_t ServerType,
                    const ListToday& today) {
    Parsed p;
    // Entry is changed only after both the line and its size were read; an unreadable date leaves
    // the date fields as they were and DateText empty.
    if (!ParseInto(ServerType, Line, p, today)) return false;
    int64_t size = 0;
    if (!ParseListSize(p.size, size)) return false;
    Entry.Attributes.assign(p.attributes);
    Entry.RawLine.assign(Line);
    Entry.FileName.assign(p.name);
    Entry.FileSize = size;
    Entry.LinkText.assign(p.link);
    Entry.IsDir = p.isDir;
    TextBuf normalised;
    NormaliseInto(p.date.View(), Entry, &normalised);
    Entry.DateText.assign(normalised.View());
    return true;
}

void NormaliseListDate(std::string_view DateText, TQNFileData& Entry, std::string& Normalised) {
    TextBuf b;
    NormaliseInto(DateText, Entry, &b);
    Normalised.assign(b.View());
}

namespace {

std::string LowerText(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = LowerAscii(ch);
    return out;
}

// "0755" (or "755") -> "rwxr-xr-x" after the type letter; empty when not octal.
std::string ModeAttributes(char type, std::string_view mode) {
    // Up to six octal digits, of which only the lowest nine bits are shown. Worked: "0755" is 493,
    // bits 111101101, giving "rwxr-xr-x" after the type letter.
    if (mode.empty() || mode.size() > 6) return {};
    unsigned v = 0;
    for (char ch : mode) {
        if (ch < '0' || ch > '7') return {};
        v = v * 8 + unsigned(ch - '0');
    }
    std::string out(1, type);
    const char* letters = "rwx";
    for (int bit = 8; bit >= 0; --bit) out += (v >> bit) & 1 ? letters[(8 - bit) % 3] : '-';
    return out;
}

} // namespace

bool MlsdLineToFileData(std::string_view Line, TQNFileData& Entry) {
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == '\n')) Line.remove_suffix(1);
    const size_t blank = Line.find(' ');
    if (blank == std::string_view::npos || blank + 1 >= Line.size()) return false;
    const std::string_view facts = Line.substr(0, blank);
    const std::string_view name = Line.substr(blank + 1);
    std::string type, size, sizd, modify, mode;
    size_t pos = 0;
    while (pos < facts.size()) {
        size_t end = facts.find(';', pos);
        if (end == std::string_view::npos) end = facts.size();
        const std::string_view fact = facts.substr(pos, end - pos);
        pos = end + 1;
        const size_t eq = fact.find('=');
        if (eq == std::string_view::npos) continue;
        // Fact names are compared in lower case; values keep their case, and facts without "=" are
        // skipped.
        const std::string key = LowerText(fact.substr(0, eq));
        const std::string_view value = fact.substr(eq + 1);
        if (key == "type") type.assign(value);
        else if (key == "size") size.assign(value);
        else if (key == "sizd") sizd.assign(value);
        else if (key == "modify") modify.assign(value);
        else if (key == "unix.mode") mode.assign(value);
    }
    // The type value of a link keeps its target's case: only the kind is lower-cased.
    const std::string kind = LowerText(type.substr(0, type.find(':')));
    // Entries for the listed folder itself and its parent are refused rather than returned.
    if (kind == "cdir" || kind == "pdir") return false;
    std::string link;
    bool isDir = kind == "dir";
    // The target follows the first ":" of the type value and is stored with "-> " in front, so
    // LinkTargetIsDir and LinkText handle it like a listing's link.
    if (kind == "os.unix=slink" || kind == "os.unix=symlink") {
        const size_t colon = type.find(':');
        if (colon != std::string::npos && colon + 1 < type.size()) {
            link = "-> " + type.substr(colon + 1);
            isDir = LinkTargetIsDir(link);
        }
    }
    int64_t bytes = 0;
    // "size" wins over "sizd"; a size that cannot be read refuses the whole line, while a missing
    // one gives 0.
    const std::string& sizeText = !size.empty() ? size : sizd;
    if (!sizeText.empty() && !ParseListSize(sizeText, bytes)) return false;

    TQNFileData e;
    e.RawLine.assign(Line);
    e.FileName.assign(name);
    e.FileSize = bytes;
    e.IsDir = isDir;
    e.LinkText = link;
    e.Attributes = ModeAttributes(!link.empty() ? 'l' : isDir ? 'd' : '-', mode);
    // The time is UTC; listings show local time, and so does the entry.
    std::string_view m = modify;
    // The first 14 digits (YYYYMMDDHHMMSS) are wrapped as a 213 MDTM reply so the reply parser
    // converts them; fractions of a second are dropped, and a time that fails leaves the entry
    // without date fields.
    if (m.size() >= 14 && std::all_of(m.begin(), m.begin() + 14, IsDigit)) {
        int64_t utc = 0;
        if (ParseMdtmReply("213 " + std::string(m.substr(0, 14)), utc)) {
            const time_t t = time_t(utc);
            std::tm tm{};
            localtime_r(&t, &tm);
            // To the minute, as listing dates are, so both kinds of entry compare alike.
            e.Year = uint16_t(tm.tm_year + 1900);
            e.Month = uint16_t(tm.tm_mon + 1);
            e.Day = uint16_t(tm.tm_mday);
            e.Hour = uint16_t(tm.tm_hour);
            e.Minute = uint16_t(tm.tm_min);
            TextBuf text;
            text.AddNumber(e.Year);
            text.Add('-');
            text.AddNumber(e.Month);
            text.Add('-');
            text.AddNumber(e.Day);
            text.Add(' ');
            text.AddNumber(e.Hour);
            text.Add(':');
            text.AddTwoDigits(e.Minute);
            e.DateText.assign(text.View());
            constexpr long long kEpoch = DaysFromCivil(1899, 12, 30);
            e.DateTime = double(DaysFromCivil(e.Year, e.Month, e.Day) - kEpoch) + (e.Hour * 60 + e.Minute) / 1440.0;
        }
    }
    // Entry is replaced only when the line was accepted.
    Entry = std::move(e);
    return true;
}

bool ParseNameAndSize(std::string_view Line, std::string& Name, int64_t& Size,
                      const ListToday& today) {
    Parsed first;
    const bool firstOk = ParseInto(ftpstAutoDetect, Line, first, today);
    int64_t size = 0;
    // A first reading whose size text is unreadable refuses the line without trying the L8
    // reading.
    if (firstOk && !ParseListSize(first.size, size)) return false;
    if (firstOk && size != 0) {
        Name.assign(first.name);
        Size = size;
        return true;
    }
    // A size of 0 may come from a server whose columns the generic rules misread; the
    // second reading wins when it finds a size (or the first found no entry at all).
    Parsed again;
    int64_t againSize = 0;
    // Worked: a line the generic rules read with size 0 but the L8 reading finds 512 in gives 512
    // and the L8 name; if both find 0 the first reading's name is used.
    if (!Line.empty() && ParseUnixL8Net(Line, again) && ParseListSize(again.size, againSize) &&
        (againSize != 0 || !firstOk)) {
        Name.assign(again.name);
        Size = againSize;
        return true;
    }
    if (!firstOk) return false;
    Name.assign(first.name);
    Size = 0;
    return true;
}

} // namespace tq
