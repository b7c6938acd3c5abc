# The native build, as the Debian package is built: Release, hardened and optimised by
# dpkg-buildflags, installed under /usr. The tests run on this build and the package is made from
# it, so what is tested is what is shipped, and it is compiled once. Sourced by the scripts.

# Configures the build folder given; further arguments go to CMake.
configure_native_build() {
    local dir=$1
    shift
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    # Without debug information: the package's files are stripped of it (CPACK_STRIP_FILES), so
    # making it would only double the time the compiler takes.
    export DEB_CXXFLAGS_MAINT_STRIP=-g
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DVELMORA_DEBIAN_PACKAGE=ON \
        -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" "$@"
}

# The version CMakeLists.txt gives the project.
project_version() {
    sed -n 's/^project(Velmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt
}
