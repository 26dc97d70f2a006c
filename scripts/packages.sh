# Sourced by the other scripts: installs Debian packages that are missing,
# through sudo when not root.

ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null | grep -qx installed ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}" >&2
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -q >&2
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
        "${missing[@]}" >&2
}

# What building the programs needs (libjpeg-turbo for the reader's JPEG
# photos, libavformat, libavcodec and libswscale for its video module, libheif for its
# HEIF module, cpp-httplib and libqrencode for its server, found through
# pkg-config).
BUILD_PACKAGES=(cmake make g++ freeglut3-dev libglu1-mesa-dev libgl-dev libgl1-mesa-dri libopencv-dev
    libjpeg62-turbo-dev libavformat-dev libavcodec-dev libswscale-dev pkg-config libheif-dev libcpp-httplib-dev libqrencode-dev)

# What the headless X servers, the end-to-end tests and the headless preview
# need.
HEADLESS_X_PACKAGES=(xserver-xorg-core xserver-xorg-video-dummy xvfb xdotool x11-apps x11-utils imagemagick)
# GNOME's compositor with Xwayland, for scripts/headless-x mutter.
HEADLESS_MUTTER_PACKAGES=(mutter xwayland dbus-daemon util-linux)
E2E_PACKAGES=("${HEADLESS_X_PACKAGES[@]}" "${HEADLESS_MUTTER_PACKAGES[@]}" python3 python3-pytest)
# What making the reader's test photos and videos needs (tests/reader):
# heif-enc writes the HEIC photos.
READER_TEST_PACKAGES=(python3-numpy python3-opencv ffmpeg libheif-examples)
# What the reader's benchmark measures it against, djpeg, and the peak
# memory of its runs, /usr/bin/time (bench/reader/run).
READER_BENCH_PACKAGES=(libjpeg-turbo-progs time)
# What the browser test of quorvane-read --serve's page needs
# (tests/reader/serve): Debian's chromium, and Node with npm for
# playwright-core (a Node already on PATH is used as it is).
BROWSER_TEST_PACKAGES=(chromium)
command -v npm >/dev/null 2>&1 || BROWSER_TEST_PACKAGES+=(nodejs npm)
