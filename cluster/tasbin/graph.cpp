// Cluster pictures (ReGIS and TopDrawer command files).
#include "tasbin.h"

namespace korva::tasbin {

void outgraph(Tasbin&) {}

}  // namespace korva::tasbin
