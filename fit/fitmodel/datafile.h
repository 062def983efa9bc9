// One absorption data file as its reader returns it: a value made once and
// never changed, kept in the run state as the one record of that file.
#pragma once
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace korva::fit {

template <class real>
class DataFile {
public:
    DataFile(std::string name, int points, std::vector<real> E, std::vector<real> A)
        : name_(std::move(name)), points_(points), E_(std::move(E)), A_(std::move(A)) {}

    // The name the run reports: the name opened, without a directory part
    // ending in ']', trailing blanks dropped.
    const std::string& name() const { return name_; }
    // Data points the file holds.
    int points() const { return points_; }
    // Points kept: all of them, or as many as the reader was told to keep.
    int kept() const { return static_cast<int>(E_.size()); }
    // Energy of point i (1-based), eV after the keV rule.
    real E(int i) const { return E_[static_cast<std::size_t>(i - 1)]; }
    // Absorption of point i (1-based).
    real A(int i) const { return A_[static_cast<std::size_t>(i - 1)]; }

private:
    std::string name_;
    int points_ = 0;
    std::vector<real> E_, A_;
};

// Reads one absorption data file (`name` as opened, nce and nca its energy
// and absorption columns) and reports it on standard output.  Points beyond
// the first `keep` are counted, not kept.  Damaged values, energies that
// decrease and a column beyond the bound end the run.
template <class real>
DataFile<real> read_data_file(std::istream& file, const std::string& name, int nce, int nca, int keep);

}  // namespace korva::fit
