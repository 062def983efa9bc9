// wolpes's cluster-file reader on one cluster file.
#include <memory>

#include "cluster/wolpes/wolpes.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korva_fuzz::enter_scratch();
    korva_fuzz::arm();
    // The reader opens its file by name, so the input goes into the scratch folder entered above.
    korva_fuzz::put_file("clu.ato", std::string(reinterpret_cast<const char*>(data), size));
    auto w = std::make_unique<korva::wolpes::Wolpes>();
    try {
        // A stop is caught here, so a refused file ends just this input.
        korva::wolpes::read_cluster(*w, "clu.ato");
    } catch (const korva::Stop& stop) {
        korva_fuzz::stopped(stop);
    } catch (const korva::NormalEnd&) {
    }
    return 0;
}
