// Writes a DAT file of valid site lines: dat_gen <path> <lines>.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dat_gen <path> <lines>\n");
        return 2;
    }
    const long lines = std::atol(argv[2]);
    const char* towns[] = {"Aberdeen", "branch", "Depot", "HEAD OFFICE", "Lyon", "Oslo", "yard", "Zurich"};
    // Binary mode keeps each "\r\n" exactly as written.
    std::ofstream out(argv[1], std::ios::binary);
    std::uint32_t seed = 12345;
    // Unsigned arithmetic wraps at 2^32 and the seed is fixed, so the same line count gives the
    // same file on every run.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (long i = 0; i < lines; ++i) {
        const std::uint32_t r = next();
        out << "10." << (r >> 8 & 0xFF) << '.' << (r >> 16 & 0xFF) << '.' << (i & 0xFF) << '\t'
            << towns[r % 8] << ", site " << (next() % 100000) << " wing " << i << "\r\n";
    }
    // Also catches a failed open, since writes to a failed stream do nothing and leave its error
    // set.
    if (!out) {
        std::fprintf(stderr, "dat_gen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
