# Sourced by the bench scripts: release_launcher ROOT BUILD builds the
# launcher from the sources in ROOT as a Release build in the folder BUILD
# (tests left out) and prints the executable's path; fails as the build does
# (chained, since a command substitution does not stop at a failure).
release_launcher() {
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DPELLAX_BUILD_TESTS=OFF >/dev/null &&
    cmake --build "$2" --parallel 4 --target pellax-marrowvale >/dev/null &&
    echo "$2/pellax-marrowvale"
}
