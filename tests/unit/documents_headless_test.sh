#!/usr/bin/env bash
# The language and configuration documents must load without a display, where no font can be
# built: run their unit tests once more with no GUI toolkit.
set -euo pipefail
tests=${BRISKO_BUILD_DIR:?}/tests
env -u DISPLAY -u WAYLAND_DISPLAY "$tests/unit_multi_lang_test"
env -u DISPLAY -u WAYLAND_DISPLAY "$tests/unit_game_config_test" --gtest_filter=-*FiftyMegabyte*
