# Kestrun: build, test and demo on a Debian machine.
#   make demo    installs what is missing, builds, and loads a demo bank into an emulated card
#   make test    installs what is missing, builds, runs every test, then again under ASan/UBSan,
#                then each fuzz target for 10 seconds, then checks the Debian packages, then
#                builds the Windows programs and runs their tests under Wine, the 64-bit
#                set here and the 32-bit set in a virtual machine
#   make fuzz    builds the fuzz targets with clang and runs each for FUZZ_SECONDS (default 60)
#   make bench   Release build and the benchmarks
#   make install installs the programs (Release, stripped), manual pages and autostart
#                entry (PREFIX=/usr/local); make uninstall removes what it installed
#   make test-fresh-install  the README's walk-through and the packages on a fresh
#                Debian 12 tree (packaging/test_fresh_install.sh)
#   make windows installs what is missing and cross-builds the Windows programs and
#                their installers: the 64-bit set in build-windows/ with
#                kestrun-setup-x64.exe, the 32-bit set in build-windows-i686/ with
#                kestrun-setup-x86.exe
#   make test-windows  the 64-bit Windows build's tests under the host's 64-bit Wine: unit
#                tests, the tools beside their Linux builds, kestrun.exe end to end, the
#                kernel path, the 64-bit installer; and without Wine, both sets' import
#                tables and the 32-bit installer's contents
#   make test-windows32  the 32-bit set under 32-bit Wine in a QEMU guest (this machine's
#                kernel runs no 32-bit program; 32-bit Wine is never installed here):
#                every unit test case, kestrun.exe end to end (three cases), the tools'
#                parity, the kernel path through the 32-bit korel40.sys, kestrun-bank.exe
#                use and the chooser, the x86 installer and its refusal of a 64-bit
#                Windows. The guest image is made once and kept in GUEST_CACHE. Not
#                tested anywhere: a real Windows XP, a real card.
#   make package builds the Debian packages kestrun and kestrun-qt into build-package/

# (strace: the test of what a load flushes to the disk, and in which order.)
PACKAGES := cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev \
            qt6-base-dev libcli11-dev nlohmann-json3-dev xvfb xauth libxml2-utils \
            libxcb1-dev groff-base strace
# The fuzz targets: clang and the libFuzzer runtime (libclang_rt.fuzzer).
FUZZ_PACKAGES := clang libclang-rt-14-dev
# The Windows build: mingw-w64 cross compilers (posix threads), GoogleTest's
# sources for its tests, NSIS for the installers, Wine with an X server to
# run them, and file and 7z (p7zip-full) to look into the 32-bit programs
# and installer, which cannot run here.
WINDOWS_PACKAGES := cmake ninja-build make g++-mingw-w64-x86-64-posix \
            g++-mingw-w64-i686-posix googletest wine wine64 xvfb xauth nsis \
            file p7zip-full
# The 32-bit stage: QEMU and what makes its guest's disk image (a Debian 12
# root file system made with mmdebstrap, an ext4 image of it). The guest's
# own packages are tests/windows/guest/packages.
WINDOWS32_VM_PACKAGES := qemu-system-x86 qemu-utils mmdebstrap e2fsprogs
# The Debian packages: dpkg-shlibdeps (dpkg-dev) and file for CPack's DEB
# generator, lintian for their test.
PACKAGE_PACKAGES := dpkg-dev file lintian
# A fresh Debian 12 tree to follow the README in: mmdebstrap makes it.
FRESH_PACKAGES := mmdebstrap
BUILD ?= build
# The 32-bit stage's guest: its images are kept here, one per package list
# and scripts, for every clone of the project on this machine; QEMU's
# software CPU by default (GUEST_ACCEL=kvm where Debian's kernel boots
# under KVM), GUEST_CPUS virtual CPUs, GUEST_TIMEOUT seconds for a run.
GUEST_CACHE ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/kestrun/guest
GUEST_ACCEL ?= tcg
GUEST_CPUS ?= 4
GUEST_TIMEOUT ?= 2400
WINDOWS_BUILD ?= build-windows
WINDOWS32_BUILD ?= build-windows-i686
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-release
INSTALL_BUILD ?= build-install
FRESH_DIR ?= build-fresh
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
PACKAGE_DIR ?= build-package
# The project's version (top CMakeLists.txt) as the configured build has it;
# expanded only when used, once the build is configured.
KESTRUN_VERSION = $(shell sed -n 's/^set.CPACK_PACKAGE_VERSION "\(.*\)".$$/\1/p' \
                    $(BUILD)/CPackConfig.cmake)
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
# One package installation at a time on this machine, whichever make (or
# worktree) starts it: apt-get refuses to run beside another.
APT_LOCK ?= /tmp/kestrun-apt.lock

# Every stage (a build, a test run, the fuzzing) already uses $(JOBS) cores
# of its own: `make -j test` runs them one after another rather than side by
# side, so that no two of them share the machine.
.NOTPARALLEL:

.PHONY: all deps fuzz-deps package-deps fresh-deps windows-deps windows32-vm-deps windows32-guest \
        build build-asan build-fuzz windows windows32 test test-plain test-asan test-fuzz \
        test-package test-windows test-windows32 test-fresh-install fuzz demo bench build-install \
        install uninstall package clean

all: build

# Sets SUDO to what runs a command as root: nothing for root, else sudo,
# and fails with a word when there is no sudo (a root-only system).
define as-root
SUDO=""; if [ "$$(id -u)" -ne 0 ]; then \
	  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; \
	  else echo "$@ needs root: run it as root (there is no sudo here)" >&2; exit 1; fi; \
	fi;
endef

# Installs the Debian packages of $(1) that are missing, non-interactively,
# holding $(APT_LOCK) from the look for them to the end of the install.
define install-missing
	@exec 9>>"$(APT_LOCK)" && flock 9 || { echo "cannot lock $(APT_LOCK)" >&2; exit 1; }; \
	missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(as-root) \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install-missing,$(PACKAGES))

windows-deps:
	$(call install-missing,$(WINDOWS_PACKAGES))

windows32-vm-deps:
	$(call install-missing,$(WINDOWS32_VM_PACKAGES))

# The guest's disk image, made when the cache has none for the present
# package list and scripts (several minutes), else found at once. Making it
# takes root (mmdebstrap).
windows32-guest: windows32-vm-deps
	@SUDO=""; [ "$$(id -u)" -ne 0 ] && SUDO=sudo; \
	  echo "tests/windows/guest/image.sh $(GUEST_CACHE)"; \
	  $$SUDO tests/windows/guest/image.sh $(GUEST_CACHE) >/dev/null

fuzz-deps: deps
	$(call install-missing,$(FUZZ_PACKAGES))

package-deps: deps
	$(call install-missing,$(PACKAGE_PACKAGES))

fresh-deps: package-deps
	$(call install-missing,$(FRESH_PACKAGES))

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRUN_SANITIZE=ON

build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# Its tests make and look at card images with the Linux build's programs,
# and its end-to-end tests are a Linux program of the $(BUILD) tree.
# Release: the programs as they ship, and without debug information the
# static links stay small and quick.
# Its tests also look at the 32-bit build's programs and installer, which
# cannot run here (KESTRUN_WINDOWS32_BUILD).
$(WINDOWS_BUILD)/build.ninja: | windows-deps
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
	  -DKESTRUN_LINUX_BIN=$(abspath $(BUILD))/bin \
	  -DKESTRUN_WINDOWS32_BUILD=$(abspath $(WINDOWS32_BUILD))

# The 32-bit build: the programs, their installer and their tests, which
# run in the 32-bit stage's guest (test-windows32) beside the Linux build's
# programs.
$(WINDOWS32_BUILD)/build.ninja: | windows-deps
	cmake -S . -B $(WINDOWS32_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake \
	  -DKESTRUN_LINUX_BIN=$(abspath $(BUILD))/bin

windows: windows32 $(WINDOWS_BUILD)/build.ninja
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

windows32: windows-deps $(WINDOWS32_BUILD)/build.ninja
	cmake --build $(WINDOWS32_BUILD) -j $(JOBS)

# The Windows programs' tests, under Wine (the end-to-end ones run the Linux
# tools of $(BUILD) beside them): one prefix (kept in
# $(WINDOWS_BUILD)/wine), one Wine server and one X server for the run.
test-windows: windows build
	tests/windows/wine-session.sh $(WINDOWS_BUILD)/wine \
	  ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)

# The 32-bit programs and their tests, in a virtual machine with 32-bit
# Wine (tests/windows/windows32_test.sh; tests/windows/README.md says what
# runs there).
test-windows32: build windows32 windows32-guest
	tests/windows/windows32_test.sh --accel $(GUEST_ACCEL) --cpus $(GUEST_CPUS) \
	  --timeout $(GUEST_TIMEOUT) "$$(tests/windows/guest/image.sh $(GUEST_CACHE))" \
	  $(BUILD)/bin $(WINDOWS32_BUILD)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The fuzz targets: their own clang build, without the tests or the Qt
# window backend, which they do not reach.
$(FUZZ_BUILD)/build.ninja: | fuzz-deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DKESTRUN_FUZZ=ON -DKESTRUN_TESTS=OFF \
	  -DKESTRUN_WITH_QT=OFF

build-fuzz: fuzz-deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target bank_load_fuzzer \
	  bank_check_fuzzer registry_parse_fuzzer registry_edit_fuzzer card_image_fuzzer

fuzz: build-fuzz
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

test-fuzz:
	$(MAKE) fuzz FUZZ_SECONDS=10

# The packages, checked as a user gets them (packaging/test_package.sh).
test-package: package
	packaging/test_package.sh $(PACKAGE_DIR) $(KESTRUN_VERSION)

test: test-plain test-asan test-fuzz test-package test-windows test-windows32

# The README followed on a fresh Debian 12 tree, the packages installed
# there with apt and used by a member of the group audio, then purged
# (packaging/test_fresh_install.sh; as root). Not part of make test: it
# builds everything anew in the tree (about 5 minutes on 3 cores with its
# tree and packages kept, more the first time, which downloads them).
test-fresh-install: fresh-deps
	JOBS=$(JOBS) packaging/test_fresh_install.sh $(FRESH_DIR)

demo: build
	scripts/demo.sh $(BUILD)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUN_BENCH=ON -DKESTRUN_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/run.sh $(BENCH_BUILD)

# What `make install` installs: a Release build of the programs alone,
# stripped as it is installed.
$(INSTALL_BUILD)/build.ninja: | deps
	cmake -S . -B $(INSTALL_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUN_TESTS=OFF

build-install: deps $(INSTALL_BUILD)/build.ninja
	cmake --build $(INSTALL_BUILD) -j $(JOBS)

# Root is needed only where this user may not write: as root, below a
# DESTDIR or a prefix of one's own, the install runs as it is, else through
# sudo. cmake lists what it installed in $(INSTALL_BUILD)/install_manifest.txt,
# which `make uninstall` removes, with the folders it made once empty.
install: build-install
	@if [ -n "$(DESTDIR)" ] || { [ "$(PREFIX)" != /usr ] && [ "$(PREFIX)" != /usr/local ] && \
	     mkdir -p "$(PREFIX)" 2>/dev/null && [ -w "$(PREFIX)" ]; }; then SUDO=""; else $(as-root) fi; \
	echo "$$SUDO cmake --install $(INSTALL_BUILD) --prefix $(PREFIX) --strip"; \
	DESTDIR="$(DESTDIR)" $$SUDO cmake --install $(INSTALL_BUILD) --prefix $(PREFIX) --strip

uninstall:
	@manifest=$(INSTALL_BUILD)/install_manifest.txt; \
	if [ -n "$(DESTDIR)" ] || [ "$$(id -u)" -eq 0 ] || { [ -f "$$manifest" ] && \
	     ! grep -qE '^/(etc|var|usr)/' "$$manifest"; }; then SUDO=""; else $(as-root) fi; \
	$$SUDO scripts/uninstall.sh "$$manifest" "$(DESTDIR)"

# kestrun_VERSION_ARCH.deb and kestrun-qt_VERSION_ARCH.deb from the build
# above (packaging/CMakeLists.txt), made afresh into $(PACKAGE_DIR).
package: build package-deps
	rm -rf $(PACKAGE_DIR)
	cpack --config $(BUILD)/CPackConfig.cmake -B $(abspath $(PACKAGE_DIR))
	@for p in kestrun kestrun-qt; do \
	  f=$(PACKAGE_DIR)/$${p}_$(KESTRUN_VERSION)_$$(dpkg --print-architecture).deb; \
	  [ -f "$$f" ] || { echo "package: $$f was not made" >&2; exit 1; }; \
	  echo "Made $$f"; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(PACKAGE_DIR) \
	  $(WINDOWS_BUILD) $(WINDOWS32_BUILD)
