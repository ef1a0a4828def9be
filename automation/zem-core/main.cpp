// zem-core: the reference core service of the Zem family (zemCore.h).

#include "zemCore.h"

int main(int argc, char** argv) {
    return zem::core::RunCoreService(argc, argv);
}
