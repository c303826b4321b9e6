# The two commands of the README:
#   make test   install what is missing, build, run every test through ctest
#   make run    install what is missing, build, run Ferrolink in the foreground
# and the one CI adds:
#   make test-sanitize   the same tests in a build with ASan and UBSan
.PHONY: test test-sanitize run deps configure build

BUILD_DIR ?= build
# Where the build puts both programs; every target that runs one names it
# through this.
BIN_DIR := $(BUILD_DIR)/bin
JOBS ?= $(shell nproc)

# Debian 12 packages that building and testing need.
APT_PACKAGES := g++ cmake ninja-build pkg-config \
  libgtest-dev libgmock-dev libicu-dev libssl-dev \
  libboost-dev libsqlite3-dev sqlite3 \
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core xvfb xauth imagemagick

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# sudo keeps the folders that the environment gives the programs.
comma := ,
KESTRUM_VARS := KESTRUM_COMMON_APPDATA KESTRUM_SERVICE_ROOT KESTRUM_SYSTEMD_RUNTIME \
  KESTRUM_SYSTEMD_UNIT_FOLDER
SUDO_RUN := $(if $(SUDO),$(SUDO) --preserve-env=$(subst $() ,$(comma),$(strip $(KESTRUM_VARS))))

deps:
	@missing=""; \
	for p in $(APT_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi

configure: deps
	@[ -f $(BUILD_DIR)/build.ninja ] || cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The whole suite once more with AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build folder of its own; any finding fails its test.
SANITIZE_DIR ?= build-sanitize
test-sanitize: deps
	@[ -f $(SANITIZE_DIR)/build.ninja ] || cmake -S . -B $(SANITIZE_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERRO_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 1200

# Ferrolink in the foreground with the default data folder
# (/var/lib/Kestrum/Ferrolink/) and service root, or those that the KESTRUM_
# variables name, on port 8060 unless Ferrolink.ini says otherwise; Ctrl+C
# stops it.
run: build
	$(SUDO_RUN) $(BIN_DIR)/Ferrolink
