/*
 * Hands the command line to ZemDeveloperMain and returns its exit code.
 */
#include "zemMain.h"

int main(int argc, char** argv) {
    return ZemDeveloperMain(argc, argv);
}
