// Records of the phase-shift file and the change points of its l report, shared by every reader.
#include "signal/formats/phasefile.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "common/checked.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/listread.h"

namespace korva::phasefile {

namespace {

// Blanks, tabs and CRs separate values in every edition; commas in one with
// commas, vertical tabs and form feeds in the others.
bool separates(char c, bool commas) {
    switch (c) {
    case ' ':
    case '\t':
    case '\r':
        return true;
    case ',':
        return commas;
    case '\v':
    case '\f':
        return !commas;
    default:
        return false;
    }
}

// The next value of `line` at or after `from`: [begin, end), with begin at
// the end of the line when none is left.
struct Span {
    std::size_t begin, end;
};
Span next_value(std::string_view line, std::size_t from, bool commas) {
    const std::size_t size = line.size();
    std::size_t b = from;
    while (b < size && separates(line[b], commas)) ++b;
    std::size_t e = b;
    while (e < size && !separates(line[e], commas)) ++e;
    return {b, e};
}

}  // namespace

bool StreamLines::next(std::string& line) {
    line.clear();
    if (!in_) return false;
    // Read in pieces, each by one call that stops after a line end, with a
    // bound: a file without line ends must not fill the memory.  No piece
    // reaches past the character that makes the line too long.
    char piece[256];
    bool any = false;
    for (;;) {
        const std::size_t room = std::min(sizeof piece - 1, InFile::kMaxLine + 1 - line.size());
        in_.getline(piece, static_cast<std::streamsize>(room + 1));
        std::size_t k = static_cast<std::size_t>(in_.gcount());
        if (k == 0) break;  // the end (failbit now set, as a read past it sets it)
        any = true;
        // Without a stop at the end or at the bound of the piece, the call
        // took the line end (counted, not stored).
        const bool ended = !in_.eof() && !in_.fail();
        if (ended) --k;
        if (line.size() + k > InFile::kMaxLine)
            error_stop(" !!! ERROR: line " + std::to_string(line_no_ + 1) + " of " + name_ +
                       " is longer than " + std::to_string(InFile::kMaxLine) + " characters");
        line.append(piece, k);
        if (ended || in_.eof()) break;
        in_.clear(in_.rdstate() & ~std::ios::failbit);  // a full piece: the line goes on
    }
    if (!any) return false;
    ++line_no_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool FileLines::next(std::string& line) {
    if (f_.getline(line)) return true;
    if (f_.too_long()) error_stop(" !!! ERROR: " + f_.error());
    return false;
}

bool Reader::fetch() {
    if (!replay_.empty()) {
        line_ = std::move(replay_.front());
        replay_.pop_front();
    } else if (!src_.next(line_)) {
        have_line_ = false;
        return false;
    }
    ++line_no_;
    pos_ = 0;
    have_line_ = true;
    return true;
}

bool Reader::token(std::string& tok) {
    for (;;) {
        if (!have_line_ && !fetch()) return false;
        const Span v = next_value(line_, pos_, ed_.commas);
        if (v.begin == line_.size()) {
            have_line_ = false;
            continue;
        }
        tok.assign(line_, v.begin, v.end - v.begin);
        pos_ = v.end;
        return true;
    }
}

Reader::Field Reader::real(std::string& tok, double& v) {
    if (!token(tok)) return Field::End;
    if (ed_.single) {
        // Rounded once, from the text to single precision, so energies
        // group exactly as the single-precision values compare.
        float f;
        if (parse_float(tok, f) && std::isfinite(f)) {
            v = f;
            return Field::Ok;
        }
    } else if (parse_double(tok, v) && std::isfinite(v)) {
        return Field::Ok;
    }
    bad_ = tok;
    // Written as a number but not one the program can hold: too large
    // for the edition's reals, or not finite.
    nonfinite_ = nonfinite_number(tok, ed_.single) ||
                 (parse_double(tok, v) && !(ed_.single ? fits_float(v) : std::isfinite(v)));
    return Field::Bad;
}

Reader::Field Reader::integer(std::string& tok, long& v) {
    if (!token(tok)) return Field::End;
    if (parse_int(tok, v)) return Field::Ok;
    bad_ = tok;
    nonfinite_ = false;
    return Field::Bad;
}

Start Reader::start(CommentRule rule) {
    // Every line looked at is kept, so the records can be read from the
    // first line or the second without reading the source again.
    std::vector<std::string> seen;
    auto look = [&]() {
        if (!fetch()) return false;
        seen.push_back(line_);
        return true;
    };
    Start st = Start::Data;
    if (rule == CommentRule::SevenFields) {
        // The first line alone must hold the seven fields.
        if (!look()) {
            st = Start::Comment;  // an empty file: no records follow anyway
        } else {
            std::size_t p = 0;
            for (int f = 0; f < 7; ++f) {
                const Span v = next_value(line_, p, false);
                if (v.begin == line_.size()) {
                    st = Start::Comment;
                    break;
                }
                const std::string tok = line_.substr(v.begin, v.end - v.begin);
                p = v.end;
                double d;
                long k;
                const bool is_int = f == 3 || f == 4;
                if (is_int ? !parse_int(tok, k) : !(parse_double(tok, d) && std::isfinite(d))) {
                    st = Start::Comment;
                    break;
                }
            }
        }
    } else {
        // Two numbers from the start of the file, which may run on into
        // the following lines.
        have_line_ = false;
        int got = 0;
        while (got < 2 && st == Start::Data) {
            if (!look()) {
                st = Start::Empty;
                break;
            }
            std::size_t p = 0;
            while (got < 2) {
                const Span v = next_value(line_, p, ed_.commas);
                if (v.begin == line_.size()) break;
                double d;
                if (!(parse_double(line_.substr(v.begin, v.end - v.begin), d) &&
                      (ed_.single ? fits_float(d) : std::isfinite(d)))) {
                    st = Start::Comment;
                    break;
                }
                ++got;
                p = v.end;
            }
        }
    }
    // Back to the first line, or to the line after it.
    const std::size_t from = st == Start::Data ? 0 : 1;
    for (std::size_t i = seen.size(); i > from; --i) replay_.push_front(std::move(seen[i - 1]));
    line_no_ = static_cast<long>(std::min<std::size_t>(from, seen.size()));
    have_line_ = false;
    line_.clear();
    pos_ = 0;
    return st;
}

Got Reader::next(Record& r) {
    // A record of a line edition starts on a new line: whatever followed
    // the seventh value of the previous record is skipped.
    if (ed_.line_records) have_line_ = false;
    std::string tok;
    double v[5];
    long n[2];
    values_ = 0;
    nonfinite_ = false;
    bad_.clear();
    // The first value tells a clean end of the file from a record.
    Field f = real(tok, v[0]);
    if (f == Field::End) return Got::End;
    first_line_ = line_no_;
    for (int i = 0; i < 7 && f == Field::Ok; ++i) {
        if (i > 0) {
            if (i == 3 || i == 4)
                f = integer(tok, n[i - 3]);
            else
                f = real(tok, v[i < 3 ? i : i - 2]);
        }
        if (f == Field::Ok) ++values_;
    }
    if (f == Field::End) return Got::Truncated;
    if (f == Field::Bad) return Got::Bad;
    r.e = v[0];
    r.rek = v[1];
    r.imk = v[2];
    r.atom = n[0];
    r.l = n[1];
    r.tr = v[3];
    r.ti = v[4];
    r.first_line = first_line_;
    r.line = line_no_;
    return Got::Record;
}

std::vector<ChangePoint> change_points(const int* lmae, int n, int limit, int& overflows) {
    std::vector<ChangePoint> cp;
    overflows = 0;
    if (n <= 0) return cp;
    cp.push_back({1, lmae[0]});
    for (int j = 1; j < n; ++j) {
        if (lmae[j] == cp.back().lmax) continue;
        if (static_cast<int>(cp.size()) + 1 > limit) {
            ++overflows;
            cp.back().lmax = lmae[j];
        } else {
            cp.push_back({j + 1, lmae[j]});
        }
    }
    return cp;
}

std::vector<std::string> change_rows(const std::vector<ChangePoint>& cp, int width, int per_line) {
    std::vector<std::string> rows;
    const int n = static_cast<int>(cp.size());
    for (int col = 0; col < 2; ++col) {
        int start = 0;
        do {
            std::string line = col == 0 ? "   KEN  " : "   LMAX ";
            for (int i = start; i < std::min(n, start + per_line); ++i)
                line += fmt_i(col == 0 ? cp[static_cast<std::size_t>(i)].point
                                       : cp[static_cast<std::size_t>(i)].lmax,
                              width);
            rows.push_back(line);
            start += per_line;
        } while (start < n);
    }
    return rows;
}

}  // namespace korva::phasefile
