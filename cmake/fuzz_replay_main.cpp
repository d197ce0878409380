// Replays a saved fuzz corpus through LLVMFuzzerTestOneInput, so every corpus input runs
// in the ordinary test build (with its sanitizers) without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int replayFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file passes a null pointer with size zero instead of an empty vector's data
    // pointer. The target's return value is ignored, so an input fails the run only by crashing or
    // by a sanitizer report.
    LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    return 0;
}

int main(int argc, char** argv)
{
    int failures = 0;
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            std::fprintf(stderr, "missing corpus %s\n", argv[i]);
            return 1;
        }
        // A path that is not a folder is replayed as one input.
        if (!S_ISDIR(st.st_mode)) {
            failures += replayFile(argv[i]);
            ++count;
            continue;
        }
        DIR* dir = opendir(argv[i]);
        if (!dir)
            return 1;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            // Every other entry in the folder is replayed, in the order readdir gives.
            if (name == "." || name == "..")
                continue;
            failures += replayFile(std::string(argv[i]) + "/" + name);
            ++count;
        }
        closedir(dir);
    }
    std::printf("replayed %d inputs\n", count);
    // Fails when any file could not be read, or when nothing was replayed (an empty folder or no
    // arguments), so an empty corpus never passes.
    return failures == 0 && count > 0 ? 0 : 1;
}
