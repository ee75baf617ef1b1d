// A driver for the fuzz targets without a fuzzing engine, for the normal
// test run: feeds every file of the given corpus folders to the target, then
// a fixed number of inputs made from them by a seeded mutator (byte flips,
// inserted zero bytes, cuts, repeats, splices), so that any compiler builds
// and runs the same checks.
//
// usage: replay [-mutations=N] FOLDER_OR_FILE...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

typedef std::vector<std::uint8_t> bytes;

static bool read_input(const std::string &path, bytes *content)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::uint8_t chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        content->insert(content->end(), chunk, chunk + got);
    std::fclose(file);
    return true;
}

static void collect(const std::string &path, std::vector<bytes> *inputs)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    if (S_ISDIR(info.st_mode)) {
        DIR *folder = opendir(path.c_str());
        std::vector<std::string> names;
        while (struct dirent *entry = readdir(folder))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(folder);
        for (const std::string &name : names)
            collect(path + "/" + name, inputs);
        return;
    }
    bytes content;
    if (!read_input(path, &content)) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    inputs->push_back(content);
}

// Large enough to pass the server's 2047-byte receive limit.
static const std::size_t MAX_SIZE = 4096;

static std::uint64_t state = 0x9e3779b97f4a7c15ull;

static std::uint64_t next_random(void)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

static std::size_t below(std::size_t limit)
{
    return limit == 0 ? 0 : static_cast<std::size_t>(next_random() % limit);
}

static bytes mutate(const std::vector<bytes> &inputs)
{
    bytes result = inputs[below(inputs.size())];
    int steps = 1 + static_cast<int>(below(4));
    for (int step = 0; step < steps; step++) {
        std::size_t at = below(result.size() + 1);
        switch (below(6)) {
        case 0: // flip one bit
            if (!result.empty())
                result[below(result.size())] ^= static_cast<std::uint8_t>(1u << below(8));
            break;
        case 1: // insert a zero byte
            result.insert(result.begin() + static_cast<long>(at), 0);
            break;
        case 2: // insert a random byte
            result.insert(result.begin() + static_cast<long>(at),
                          static_cast<std::uint8_t>(next_random()));
            break;
        case 3: // cut the tail
            result.resize(at);
            break;
        case 4: { // repeat a piece, sometimes past the receive limit
            std::size_t from = below(result.size());
            std::size_t length = below(result.size() - from + 1);
            bytes piece(result.begin() + static_cast<long>(from),
                        result.begin() + static_cast<long>(from + length));
            std::size_t times = 1 + below(64);
            for (std::size_t i = 0; i < times && !piece.empty() && result.size() < MAX_SIZE; i++)
                result.insert(result.begin() + static_cast<long>(at), piece.begin(), piece.end());
            break;
        }
        default: { // splice in another input, joined by a zero byte
            const bytes &other = inputs[below(inputs.size())];
            result.insert(result.begin() + static_cast<long>(at), other.begin(), other.end());
            result.insert(result.begin() + static_cast<long>(at), 0);
            break;
        }
        }
        if (result.size() > MAX_SIZE)
            result.resize(MAX_SIZE);
    }
    return result;
}

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    long mutations = 0;
    std::vector<bytes> inputs;
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "-mutations=", 11) == 0)
            mutations = std::atol(argv[i] + 11);
        else
            collect(argv[i], &inputs);
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: replay [-mutations=N] FOLDER_OR_FILE...\n");
        return 2;
    }
    for (const bytes &input : inputs)
        LLVMFuzzerTestOneInput(input.data(), input.size());
    for (long i = 0; i < mutations; i++) {
        bytes input = mutate(inputs);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::fprintf(stderr, "replay: %zu corpus inputs and %ld mutations passed\n",
                 inputs.size(), mutations);
    return 0;
}
