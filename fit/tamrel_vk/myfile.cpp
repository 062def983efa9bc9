// The direct-access spectrum file (reader and writer of the fitted curves).
#include "fit/tamrel_vk/myfile.h"

#include <cstdio>
#include <cstring>
#include <stdio_ext.h>
#include <vector>

#include "common/fmt.h"
#include "common/infile.h"
#include "fit/fitmodel/io.h"
#include "fit/fitmodel/routines.h"

namespace korva::tamrel_vk {

using korva::fit::say;
using St = korva::fit::FitState<korva::fit::VkEd>;

namespace {

// Keeps the spectrum file open for update and moves whole MYREC-byte records numbered from 1.
// Every failure to open, position, read or write ends the run through stop_listed, so callers
// never get an error value back. The destructor closes the file.
class Records {
public:
    explicit Records(const std::string& path) : path_(path) {
        // Only a regular file: a FIFO would block and a device never ends.
        if (const std::string why = korva::input_file_problem(path); !why.empty())
            korva::fit::stop_listed({" !!! ERROR! cannot open the spectrum file ", path, ": ", why});
        // "r+b" opens for reading and writing without truncating, so the file must already exist.
        f_ = std::fopen(path.c_str(), "r+b");
        if (!f_) korva::fit::stop_listed({" !!! ERROR! cannot open the spectrum file ", path});
    }
    ~Records() {
        if (f_) std::fclose(f_);
    }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    // Record r (1-based), MYREC bytes; a record beyond the end reads as zeros.
    std::vector<unsigned char> get(long r) {
        std::vector<unsigned char> b(MYREC, 0);
        // Record r starts at byte (r - 1) * MYREC, so record 3 starts at byte 64. A read that
        // returns fewer than MYREC bytes, as past the end of the file, ends the run.
        if (std::fseek(f_, (r - 1) * MYREC, SEEK_SET) != 0 || std::fread(b.data(), 1, MYREC, f_) != MYREC)
            korva::fit::stop_listed({" !!! ERROR! record", r, " of the spectrum file ", path_, " cannot be read"});
        return b;
    }
    void put(long r, const std::vector<unsigned char>& b) {
        // Each record is flushed at once, so a failed write is caught at this record and not only
        // at close.
        if (std::fseek(f_, (r - 1) * MYREC, SEEK_SET) != 0 || std::fwrite(b.data(), 1, MYREC, f_) != MYREC ||
            std::fflush(f_) != 0 || std::ferror(f_)) {
            // Nothing more reaches the file, not even at its close.
            __fpurge(f_);
            korva::fit::stop_listed({" !!! ERROR! record", r, " of the spectrum file ", path_, " cannot be written"});
        }
    }

private:
    std::FILE* f_ = nullptr;
    std::string path_;
};

// Reads a little-endian 16-bit signed value at byte o. Bytes 0x10 0x00 give 16, and 0xff 0xff give
// -1.
int16_t get16(const std::vector<unsigned char>& b, int o) {
    return static_cast<int16_t>(b[o] | (b[o + 1] << 8));
}
// The inverse of get16: low byte first, then high byte.
void put16(std::vector<unsigned char>& b, int o, int16_t v) {
    b[o] = static_cast<unsigned char>(v & 0xff);
    b[o + 1] = static_cast<unsigned char>((v >> 8) & 0xff);
}
// memcpy avoids alignment and aliasing problems. The four bytes are taken in the host's float
// layout.
float getf(const std::vector<unsigned char>& b, int o) {
    float v;
    std::memcpy(&v, b.data() + o, 4);
    return v;
}
void putf(std::vector<unsigned char>& b, int o, float v) { std::memcpy(b.data() + o, &v, 4); }

// Builds one record of text padded with blanks and cut at MYREC bytes.
std::vector<unsigned char> label(const std::string& text) {
    std::vector<unsigned char> b(MYREC, ' ');
    for (size_t i = 0; i < text.size() && i < static_cast<size_t>(MYREC); ++i) b[i] = static_cast<unsigned char>(text[i]);
    return b;
}

// Prompts, then reads one column number from the deck. It must lie in lo..8, since a record holds
// 8 floats.
int column(const korva::Deck& deck, const char* prompt, int lo) {
    say({prompt});
    int c = 0;
    deck.card("DATA COLUMN", c);
    if (c < lo || c > 8) korva::fit::stop_listed({" !!! ERROR! data column", c, " outside", lo, " ..", 8});
    return c;
}

}  // namespace

// Mode 0 fills the energy mesh and the data from the file and rewrites record 1. Any other mode
// relies on ne, na, nr and npc kept in f by that earlier call.
void myfile(St& st, MyFile& f, int mode, const korva::Deck& deck) {
    Records rec(f.path);
    if (mode == 0) {
        std::string name = f.path;
        name.resize(korva::fit::NAME_LEN, ' ');
        korva::fit::nome(name);
        korva::print("('  >>> FILE NAME: ',A45)", {name});
        // Record 1 holds four 16-bit values at bytes 0..7, then the eight per-column point counts
        // npc at bytes 8..23.
        auto r1 = rec.get(1);
        f.np = get16(r1, 0);
        f.nw = get16(r1, 2);
        f.nr = get16(r1, 4);
        f.np3 = get16(r1, 6);
        std::string l = korva::listed({"NP=", static_cast<int>(f.np), "NPC="});
        for (int c = 0; c < 8; ++c) {
            f.npc[c] = get16(r1, 8 + 2 * c);
            l += korva::listed({static_cast<int>(f.npc[c])});
        }
        korva::print_line(l);
        // Record 2 holds the sample name in bytes 0..9 and the column characters in 10..19. Record
        // 3 is read only so that a missing record stops the run here.
        const auto r2 = rec.get(2);
        std::memcpy(f.sample, r2.data(), 10);
        std::memcpy(f.col, r2.data() + 10, 10);
        (void)rec.get(3);
        f.ne = column(deck, " ... Energy data column ? ", 1);
        // The chosen column is kept as a digit character, so ne = 1 is stored as '1'. Its count is
        // set to np.
        f.col[0] = static_cast<char>('0' + f.ne);
        f.npc[f.ne - 1] = f.np;
        // The background goes to column 11 - na, which must be a column of the record.
        f.na = column(deck, " ... Absorption spectrum column ? ", 3);
        f.col[1] = static_cast<char>('0' + f.na);
        f.npc[f.na - 1] = f.np;
        say({" >>> ", static_cast<int>(f.np), "  DATA ENERGY POINTS!"});
        if (f.np < 1 || f.np > korva::fit::VkEd::NPMAX) {
            const std::string w = korva::listed({" *** WARNING! Too many data points, increase NP_ to", static_cast<int>(f.np)});
            st.warn_line(w);
            korva::fit::stop(w);
        }
        // The column labels are records 6 to 13: data records before 14 would be overwritten by them.
        if (f.nr < 5)
            korva::fit::stop_listed({" !!! ERROR! record offset NR=", static_cast<int>(f.nr),
                                     ": the data records would overlap the column labels (NR at least 5)"});
        // Point k lies in record nr + 8 + k, with column c at byte 4 * (c - 1). With nr = 5, point
        // 1 is record 14, just after the label records.
        st.energy.NP = f.np;
        for (int k = 1; k <= f.np; ++k) {
            const auto d = rec.get(f.nr + 8 + k);
            st.energy.E(k) = getf(d, 4 * (f.ne - 1));
            st.data.A(k) = getf(d, 4 * (f.na - 1));
        }
        // Record 1 is written back unchanged except for npc, which now carries np for the two
        // chosen columns.
        put16(r1, 0, f.np);
        put16(r1, 2, f.nw);
        put16(r1, 4, f.nr);
        put16(r1, 6, f.np3);
        for (int c = 0; c < 8; ++c) put16(r1, 8 + 2 * c, f.npc[c]);
        rec.put(1, r1);
        return;
    }
    // ne and na are still zero unless mode 0 ran on this MyFile.
    if (f.ne < 1 || f.na < 3) korva::fit::stop(" !!! ERROR! the spectrum file was not read before its curves are written");
    f.col[4] = '8';
    st.ch1.fourier = 'S';
    auto r3 = rec.get(3);
    // Bytes 22..29 of record 3 receive the edge energy and the jump of edge 1. The rest of the
    // record is kept.
    putf(r3, 22, st.edge.ee(1));
    putf(r3, 26, st.jump.J(1));
    rec.put(3, r3);
    const bool remeshed = is_yes(st.exafs.remesh, korva::fit::kAnswerYes);
    rec.put(7, label("K(" + korva::format("(F7.1)", {st.edge.ee(1)}) + (remeshed ? ") - mesh Dk=const" : ")")));
    const auto& sp = st.spline;
    rec.put(8, label(korva::format("('EXAFS ',F6.0,'-',F6.0,' SPL',I2,' Par')",
                                   {sp.bp(1, 1), sp.bp(sp.nspl(1) + 1, 1), sp.npar(1)})));
    // Record 2 is rebuilt from zeros, so its bytes 20..31 end up zero whatever the file held
    // there.
    std::vector<unsigned char> r2(MYREC, 0);
    std::memcpy(r2.data(), f.sample, 10);
    std::memcpy(r2.data() + 10, f.col, 10);
    rec.put(2, r2);
    rec.put(9, label("CHI"));
    // Column c is labelled in record 5 + c, so the background column 11 - na is labelled in record
    // 16 - na.
    rec.put(16 - f.na, label("SPL"));
    rec.put(12, label("ALPHARES"));
    rec.put(13, label("RESIDUO"));
    // Only points present in both the energy column and the mesh are rewritten.
    const int n = std::min<int>(f.npc[f.ne - 1], st.energy.NP);
    auto& T = st.teor.t;
    // Each data record is read back, so the columns not written here keep their stored values.
    for (int i = 1; i <= n; ++i) {
        auto d = rec.get(f.nr + 8 + i);
        putf(d, 4 * 1, st.energy.K(i, 1));
        putf(d, 4 * 2, st.exafs.X(i));
        putf(d, 4 * 3, T(i, 2));
        putf(d, 4 * (10 - f.na), T(i, 1) + T(i, 7));
        putf(d, 4 * 6, st.data.A(i) - T(i, 12) + T(i, 7));
        putf(d, 4 * 7, st.exafs.X(i) - T(i, 2));
        rec.put(f.nr + 8 + i, d);
    }
}

}  // namespace korva::tamrel_vk
