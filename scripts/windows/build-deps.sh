#!/usr/bin/env bash
# Cross-builds the engine's libraries for 64-bit Windows from Debian's own source
# packages, at the versions of the Linux packages the native build uses, so both
# builds decode with the same code. Prints the prefix on its last line.
#
# The prefix is kept outside the clone, keyed by the toolchain, the library versions
# and this recipe: a second run (or a second clone on the same machine) reuses it.
# Only Debian's archive is reached, through a private apt configuration: the
# machine's own apt setup is left as it is.
set -euo pipefail

here="$(cd "$(dirname "$0")/../.." && pwd)"
toolchain="$here/cmake/windows/mingw-w64-x86_64.cmake"
jobs="${JOBS:-$(nproc)}"
mingw=x86_64-w64-mingw32

# --- what the build needs on the machine ----------------------------------------
PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev nasm wine wine64 dpkg-dev cmake make
  # the native packages whose versions (and headers, for the header-only ones) we match
  libspng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev libtiff-dev libopenexr-dev
  libimath-dev libbrotli-dev libpng-dev libgtest-dev libqoi-dev nlohmann-json3-dev
  # the codecs Debian's libtiff is built with
  libzstd-dev liblzma-dev libjbig-dev liblerc-dev libdeflate-dev
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "build-deps: installing ${missing[*]}" >&2
  $SUDO apt-get update >&2
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}" >&2
fi

# --- versions: each source package at the version of its binary package ---------
# binary package -> source package name and version
src_of() { dpkg-query -W -f='${source:Package}=${source:Version}' "$1"; }
WANTED=(
  "$(src_of libspng-dev)"
  "$(src_of libjpeg62-turbo-dev)"
  "$(src_of libgif-dev)"
  "$(src_of libwebp-dev)"
  "$(src_of libtiff-dev)"
  "$(src_of libzstd-dev)"
  "$(src_of liblzma-dev)"
  "$(src_of libjbig-dev)"
  "$(src_of liblerc-dev)"
  "$(src_of libdeflate-dev)"
  "$(src_of libimath-dev)"
  "$(src_of libopenexr-dev)"
  "$(src_of libbrotli-dev)"
  "$(src_of libpng-dev)"
  "$(src_of libgtest-dev)"
)
ZLIB_VERSION="$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
HEADER_ONLY="qoi=$(dpkg-query -W -f='${Version}' libqoi-dev) nlohmann-json=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"

# Raise when a change below or in the toolchain file alters what gets built: the
# prefix of an older recipe is then no longer reused.
RECIPE=3
key_text="$($mingw-g++-posix --version | head -1)
$(dpkg-query -W -f='${Package}=${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev nasm)
zlib=$ZLIB_VERSION $HEADER_ONLY
${WANTED[*]}
recipe=$RECIPE"
key="$(printf '%s' "$key_text" | sha256sum | cut -c1-16)"

cache="${XDG_CACHE_HOME:-$HOME/.cache}/vellumet"
prefix="$cache/windows-deps-$key"
mkdir -p "$cache"

# One builder at a time per key; the others wait and then reuse its result.
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "build-deps: reusing $prefix" >&2
  echo "$prefix"
  exit 0
fi

start=$(date +%s)
rm -rf "$prefix"
work="$cache/windows-deps-$key.work"
rm -rf "$work"
mkdir -p "$prefix"/{include,lib/pkgconfig} "$work"/{apt/lists/partial,apt/archives/partial,src,build}
printf '%s\n' "$key_text" > "$prefix/VERSIONS"

# --- sources, through a private apt configuration --------------------------------
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat > "$work/apt/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
LIST
APT=(apt-get -q
  -o Dir::Etc::SourceList="$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt"
  -o Dir::Cache::Archives="$work/apt/archives" -o Debug::NoLocking=1
  -o APT::Sandbox::User=root)
"${APT[@]}" update >&2
# Each source at its binary package's version. The archive keeps only the latest
# revisions, and the security archive here may not serve every source file: when
# the exact version cannot be fetched, take the newest fetchable revision of the
# same upstream version, and say so.
SOURCES=()
for w in "${WANTED[@]}"; do
  name="${w%%=*}" ver="${w#*=}"
  candidates="$ver"
  for v in $(apt-cache "${APT[@]:2}" showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' | sort -u -rV); do
    if [ "${v%-*}" = "${ver%-*}" ] && [ "$v" != "$ver" ]; then candidates+=" $v"; fi
  done
  got=""
  for v in $candidates; do
    if (cd "$work/src" && "${APT[@]}" source "$name=$v" >"$work/src/$name.log" 2>&1); then got="$v"; break; fi
    rm -rf "$work/src/$name"[-_]*
  done
  [ -n "$got" ] || { cat "$work/src/$name.log" >&2; echo "build-deps: no source package for $w" >&2; exit 1; }
  [ "$got" = "$ver" ] || echo "build-deps: $name $ver cannot be fetched; using $got" >&2
  SOURCES+=("$name=$got")
done
printf 'built from: %s\n' "${SOURCES[*]}" >> "$prefix/VERSIONS"
echo "build-deps: sources ${SOURCES[*]}" >&2
srcdir() { find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -1; }

# Every library directory is given absolute: libjpeg-turbo reads a relative one as
# relative to the current folder.
CMAKE_COMMON=(-G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELLUMET_WINDOWS_DEPS="$prefix"
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix"
  -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DCMAKE_POLICY_DEFAULT_CMP0074=NEW)
cmake_lib() {
  local name="$1" src="$2"; shift 2
  echo "build-deps: $name" >&2
  cmake -S "$src" -B "$work/build/$name" "${CMAKE_COMMON[@]}" "$@" >"$work/build/$name.log" 2>&1 ||
    { tail -40 "$work/build/$name.log" >&2; return 1; }
  cmake --build "$work/build/$name" -j "$jobs" >>"$work/build/$name.log" 2>&1 ||
    { tail -40 "$work/build/$name.log" >&2; return 1; }
  cmake --install "$work/build/$name" >>"$work/build/$name.log" 2>&1 ||
    { tail -40 "$work/build/$name.log" >&2; return 1; }
}

# --- zlib: Debian's mingw build, archive only ------------------------------------
cp /usr/$mingw/include/zlib.h /usr/$mingw/include/zconf.h "$prefix/include/"
cp /usr/$mingw/lib/libz.a "$prefix/lib/"
zver="$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$prefix/include/zlib.h")"
cat > "$prefix/lib/pkgconfig/zlib.pc" <<PC
prefix=$prefix
Name: zlib
Description: zlib compression library
Version: $zver
Libs: -L\${prefix}/lib -lz
Cflags: -I\${prefix}/include
PC

# --- header-only libraries, from the native packages of the same version ----------
cp /usr/include/qoi.h "$prefix/include/"
cp -r /usr/include/nlohmann "$prefix/include/"
mkdir -p "$prefix/share/cmake"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

# --- libjpeg-turbo (SIMD through nasm) -------------------------------------------
cmake_lib jpeg "$(srcdir libjpeg-turbo)" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_TURBOJPEG=OFF -DCMAKE_ASM_NASM_COMPILER=nasm -DCMAKE_INSTALL_LIBDIR="$prefix/lib"

# --- libspng: its CMake needs the shared library on; only the archive is used -----
cmake_lib spng "$(srcdir libspng)" -DSPNG_SHARED=ON -DSPNG_STATIC=ON -DBUILD_EXAMPLES=OFF \
  -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
rm -f "$prefix"/lib/libspng.dll.a "$prefix"/bin/libspng.dll "$prefix"/bin/spng.dll
cat > "$prefix/lib/pkgconfig/spng.pc" <<PC
prefix=$prefix
Name: spng
Description: PNG decoding and encoding library
Version: $(dpkg-query -W -f='${Version}' libspng-dev | cut -d- -f1)
Requires.private: zlib
Libs: -L\${prefix}/lib -lspng_static
Cflags: -I\${prefix}/include -DSPNG_STATIC
PC

# --- giflib: only a Makefile upstream; its few library files compiled directly ----
gsrc="$(srcdir giflib)"
echo "build-deps: giflib" >&2
mkdir -p "$work/build/gif"
for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
  [ -f "$gsrc/$f.c" ] || continue
  $mingw-gcc-posix -O2 -c "$gsrc/$f.c" -I"$gsrc" -o "$work/build/gif/$f.o"
done
$mingw-gcc-ar-posix rcs "$prefix/lib/libgif.a" "$work/build/gif"/*.o
cp "$gsrc/gif_lib.h" "$prefix/include/"

# --- libwebp ----------------------------------------------------------------------
cmake_lib webp "$(srcdir libwebp)" -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF \
  -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
  -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DCMAKE_INSTALL_LIBDIR="$prefix/lib"

# --- libtiff's further codecs, as Debian's libtiff has them ---------------------
cmake_lib zstd "$(srcdir libzstd)/build/cmake" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
  -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_LEGACY_SUPPORT=ON -DCMAKE_INSTALL_LIBDIR="$prefix/lib"

# liblzma's CMake build writes no .pc file, and libtiff's names it. Its header
# declares every function as a DLL import unless LZMA_API_STATIC is set.
cmake_lib lzma "$(srcdir xz-utils)" -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
cat > "$prefix/lib/pkgconfig/liblzma.pc" <<PC
prefix=$prefix
Name: liblzma
Description: General purpose data compression library
Version: $(sed -n 's/^#define LZMA_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\).*/\2/p' "$prefix/include/lzma/version.h" | paste -sd.)
Libs: -L\${prefix}/lib -llzma
Cflags: -I\${prefix}/include -DLZMA_API_STATIC
PC

# jbigkit and libdeflate come with Makefiles only; their library files compiled directly.
echo "build-deps: jbig" >&2
jsrc="$(srcdir jbigkit)/libjbig"
mkdir -p "$work/build/jbig"
for f in jbig jbig_ar; do
  $mingw-gcc-posix -O2 -c "$jsrc/$f.c" -I"$jsrc" -o "$work/build/jbig/$f.o"
done
$mingw-gcc-ar-posix rcs "$prefix/lib/libjbig.a" "$work/build/jbig"/*.o
cp "$jsrc/jbig.h" "$jsrc/jbig_ar.h" "$prefix/include/"

echo "build-deps: deflate" >&2
dsrc="$(srcdir libdeflate)"
mkdir -p "$work/build/deflate"
for f in "$dsrc"/lib/*.c "$dsrc"/lib/x86/*.c; do
  $mingw-gcc-posix -O2 -fomit-frame-pointer -std=c99 -c "$f" -I"$dsrc" \
    -o "$work/build/deflate/$(basename "$(dirname "$f")")_$(basename "$f" .c).o"
done
$mingw-gcc-ar-posix rcs "$prefix/lib/libdeflate.a" "$work/build/deflate"/*.o
cp "$dsrc/libdeflate.h" "$prefix/include/"

cmake_lib lerc "$(srcdir lerc)" -DCMAKE_INSTALL_LIBDIR="$prefix/lib"

# --- libtiff: every codec of Debian's libtiff ----------------------------------------
# Lerc's and liblzma's headers declare DLL imports unless told the library is static.
cmake_lib tiff "$(srcdir tiff)" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
  -Dcxx=OFF -Dzlib=ON -Djpeg=ON -Dwebp=ON -Dlibdeflate=ON -Djbig=ON -Dlzma=ON -Dzstd=ON \
  -Dlerc=ON -Dpixarlog=ON -Dold-jpeg=ON -Djpeg12=OFF -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
  -DCMAKE_C_FLAGS="-DLZMA_API_STATIC -DLERC_STATIC" \
  -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON -DCMAKE_DISABLE_FIND_PACKAGE_GLUT=ON

# A codec left out makes its TIFF files fail on Windows only, with "requested
# compression method is not configured". ZSTD, LZMA and WebP are recorded only in the
# build's private tif_config.h.
for def in JPEG_SUPPORT ZIP_SUPPORT LIBDEFLATE_SUPPORT JBIG_SUPPORT LERC_SUPPORT; do
  grep -q "^#define $def" "$prefix/include/tiffconf.h" ||
    { echo "build-deps: libtiff was built without $def" >&2; exit 1; }
done
for def in ZSTD_SUPPORT LZMA_SUPPORT WEBP_SUPPORT; do
  grep -q "^#define $def" "$work/build/tiff/libtiff/tif_config.h" ||
    { echo "build-deps: libtiff was built without $def" >&2; exit 1; }
done

# --- Imath and OpenEXR --------------------------------------------------------------
cmake_lib imath "$(srcdir imath)" -DPYTHON=OFF -DIMATH_INSTALL_PKG_CONFIG=ON -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
exrsrc="$(srcdir openexr)"
# Debian's 3.1.5 source already carries the generated tables (dwaLookups.h,
# b44ExpLogTable.h), so no generator has to run on the build machine.
[ -s "$exrsrc/src/lib/OpenEXR/dwaLookups.h" ] && [ -s "$exrsrc/src/lib/OpenEXR/b44ExpLogTable.h" ] ||
  { echo "build-deps: OpenEXR source lacks its generated tables" >&2; exit 1; }
# DWA's inverse DCT is picked at run time: the AVX one where the processor has AVX,
# as Debian's build does. OpenEXR compiles that one in only where long is 64 bits
# (__LP64__), which it never is on Windows, and falls back to the scalar one, whose
# float rounding differs: DWAA/DWAB files then decode to other pixels. The define
# gives Windows the same code; its assembly names every register it clobbers, so the
# compiler saves the ones Windows' calling convention wants kept.
cmake_lib openexr "$exrsrc" -DOPENEXR_BUILD_TOOLS=OFF -DOPENEXR_INSTALL_EXAMPLES=OFF \
  -DOPENEXR_INSTALL_TOOLS=OFF -DOPENEXR_FORCE_INTERNAL_IMATH=OFF -DOPENEXR_INSTALL_PKG_CONFIG=ON \
  -DCMAKE_CXX_FLAGS="-DIMF_HAVE_GCC_INLINEASM_X86_64" -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
grep -q '^#define OPENEXR_IMF_HAVE_GCC_INLINE_ASM_AVX' "$work/build/openexr/cmake/OpenEXRConfigInternal.h" ||
  { echo "build-deps: OpenEXR was configured without its AVX code" >&2; exit 1; }

# --- brotli (the app's compressed assets) and libpng (tests) ---------------------
cmake_lib brotli "$(srcdir brotli)" -DBROTLI_DISABLE_TESTS=ON -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
for l in common dec enc; do
  # Only the -static archives are usable here; give them the names the .pc files use.
  [ -f "$prefix/lib/libbrotli$l-static.a" ] && cp "$prefix/lib/libbrotli$l-static.a" "$prefix/lib/libbrotli$l.a"
done
rm -f "$prefix"/lib/libbrotli*.dll.a
cmake_lib png "$(srcdir libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
  -DPNG_EXECUTABLES=OFF -DCMAKE_INSTALL_LIBDIR="$prefix/lib" -DZLIB_ROOT="$prefix"

# --- googletest, for the test programs run under wine -------------------------------
cmake_lib gtest "$(srcdir googletest)" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF \
  -DCMAKE_INSTALL_LIBDIR="$prefix/lib"

# Nothing may pull in a DLL behind our back.
rm -f "$prefix"/lib/*.dll.a "$prefix"/lib/*.dll
rm -rf "$prefix/bin" "$prefix/share/doc" "$prefix/share/man"

end=$(date +%s)
echo "$((end - start))" > "$prefix/BUILD_SECONDS"
touch "$prefix/.complete"
rm -rf "$work"
echo "build-deps: built $prefix in $((end - start)) s" >&2
echo "$prefix"
