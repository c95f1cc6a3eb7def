# The Windows build: the Windows halves of the platform layer, the system libraries behind them
# and the program's resources.

# platform/windows/<Name>.cpp takes the place of the Linux half of the same file name in the
# list it belongs to (the window layer's own halves sit under ui/); a half with no Linux
# counterpart goes with the core.
function(brisko_windows_halves list_var)
  file(GLOB halves CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/windows/*.cpp)
  file(GLOB gui_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*.cpp)
  set(gui_names)
  foreach(file IN LISTS gui_files)
    get_filename_component(name ${file} NAME)
    list(APPEND gui_names ${name})
  endforeach()
  set(sources ${${list_var}})
  set(is_gui FALSE)
  foreach(file IN LISTS sources)
    if(file MATCHES "/ui/[^/]*\\.cpp$")
      set(is_gui TRUE)
    endif()
  endforeach()
  foreach(half IN LISTS halves)
    get_filename_component(name ${half} NAME)
    set(replaced FALSE)
    foreach(file IN LISTS sources)
      get_filename_component(file_name ${file} NAME)
      if(file_name STREQUAL name AND NOT file STREQUAL half)
        list(REMOVE_ITEM sources ${file})
        set(replaced TRUE)
      endif()
    endforeach()
    list(FIND gui_names ${name} in_gui)
    if(replaced OR (NOT is_gui AND in_gui EQUAL -1))
      list(APPEND sources ${half})
    endif()
  endforeach()
  set(${list_var} ${sources} PARENT_SCOPE)
endfunction()

# What the Windows halves and the static libcurl (Schannel) and libcrypto call.
add_library(brisko_windows_system INTERFACE)
target_compile_definitions(brisko_windows_system INTERFACE CURL_STATICLIB XML_STATIC UNICODE _UNICODE
  NOMINMAX _WIN32_WINNT=0x0601 _FILE_OFFSET_BITS=64)
# POSIX file calls that the download worker makes, mapped onto the C runtime and Win32.
target_compile_options(brisko_windows_system INTERFACE
  "$<$<COMPILE_LANGUAGE:CXX>:-include${CMAKE_SOURCE_DIR}/platform/windows/PosixFiles.h>")
target_link_libraries(brisko_windows_system INTERFACE winhttp ole32 oleaut32 uuid shell32 shlwapi
  advapi32 crypt32 bcrypt secur32 ws2_32 iphlpapi user32 gdi32 comctl32)

# One static program named after the game's application id, with its manifest and icon.
function(brisko_windows_program name)
  target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/resources/windows/brisko.rc)
  # The resource script names its files relative to its own folder.
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:RC>:-I${CMAKE_SOURCE_DIR}/resources/windows>)
  set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE TRUE)
  target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
endfunction()

# The programs of one test suite (tests/<suite>/*_test.cpp, less the names in `left_out`) as
# windows_<suite>_<name>, run under Wine through CTest's emulator; their targets in
# BRISKO_WINDOWS_SUITE_TARGETS_<suite>. A test runs for a few seconds to a minute there: the
# time-out ends a hang long before the Linux suites' would.
set(BRISKO_WINDOWS_TEST_TIMEOUT 300)
function(brisko_windows_suite suite left_out)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${suite}/*_test.cpp)
  set(targets)
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    if(name IN_LIST left_out)
      continue()
    endif()
    set(target windows_${suite}_${name})
    add_executable(${target} ${source} $<TARGET_OBJECTS:brisko_windows_test_settings>)
    target_compile_options(${target} PRIVATE ${BRISKO_WARNINGS})
    target_link_libraries(${target} PRIVATE brisko_windows_testsupport)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/windows-wine.sh)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS windows TIMEOUT ${BRISKO_WINDOWS_TEST_TIMEOUT})
    list(APPEND targets ${target})
  endforeach()
  set(BRISKO_WINDOWS_SUITE_TARGETS_${suite} ${targets} PARENT_SCOPE)
endfunction()

# The tests of the Windows build, run under Wine through CTest's emulator, one fresh Wine
# prefix per test program. Label "windows".
function(brisko_windows_tests)
  find_package(GTest REQUIRED)
  set(emulator ${CMAKE_SOURCE_DIR}/scripts/windows-wine.sh)
  # The deployment settings that brisko_core reads, as each program compiles them in.
  add_library(brisko_windows_test_settings OBJECT ${CMAKE_SOURCE_DIR}/app/DeploymentSettings.cpp)
  target_compile_definitions(brisko_windows_test_settings PRIVATE ${BRISKO_TEST_DEPLOYMENT_DEFINITIONS})
  target_link_libraries(brisko_windows_test_settings PRIVATE brisko_core)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*_test.cpp)
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    set(target windows_${name})
    add_executable(${target} ${source} $<TARGET_OBJECTS:brisko_windows_test_settings>)
    target_compile_options(${target} PRIVATE ${BRISKO_WARNINGS})
    target_link_libraries(${target} PRIVATE brisko_core GTest::gtest)
    target_compile_definitions(${target} PRIVATE BRISKO_TEST_COLLECTOR_KEY="${BRISKO_COLLECTOR_KEY}")
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${emulator})
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS windows TIMEOUT ${BRISKO_WINDOWS_TEST_TIMEOUT})
  endforeach()

  # cpp-httplib as scripts/windows-httplib.sh builds it (with zlib, without TLS), for the test server.
  set(BRISKO_WINDOWS_HTTPLIB_PREFIX "" CACHE PATH "Prefix that scripts/windows-httplib.sh printed")
  if(NOT EXISTS "${BRISKO_WINDOWS_HTTPLIB_PREFIX}/lib/libhttplib.a")
    message(FATAL_ERROR "the Windows tests need BRISKO_WINDOWS_HTTPLIB_PREFIX, the prefix scripts/windows-httplib.sh prints")
  endif()
  add_library(brisko_windows_httplib STATIC IMPORTED)
  set_target_properties(brisko_windows_httplib PROPERTIES
    IMPORTED_LOCATION ${BRISKO_WINDOWS_HTTPLIB_PREFIX}/lib/libhttplib.a
    INTERFACE_INCLUDE_DIRECTORIES ${BRISKO_WINDOWS_HTTPLIB_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_ZLIB_SUPPORT
    INTERFACE_LINK_LIBRARIES "ws2_32;ZLIB::ZLIB")

  # The suites' shared support, less the TLS certificates (the test server has no TLS there)
  # and the D-Bus listener (no session bus).
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  list(FILTER support EXCLUDE REGEX "/(PrivateBus|TestCertificates)\\.cpp$")
  # Wine's drive Z: is the root of the Linux file system, where the test data stays.
  set(BRISKO_WINDOWS_TEST_SOURCE_DIR "Z:${CMAKE_SOURCE_DIR}" CACHE STRING
    "The source folder as the Windows test programs see it")
  set(BRISKO_WINDOWS_TEST_PORT 18482 CACHE STRING "Port of the test server of the Windows test programs")
  add_library(brisko_windows_testsupport STATIC ${support})
  target_compile_options(brisko_windows_testsupport PRIVATE ${BRISKO_WARNINGS})
  target_link_libraries(brisko_windows_testsupport PUBLIC brisko_gui GTest::gtest brisko_windows_httplib)
  target_compile_definitions(brisko_windows_testsupport PUBLIC
    BRISKO_SOURCE_DIR="${BRISKO_WINDOWS_TEST_SOURCE_DIR}" BRISKO_BINARY_DIR="Z:${CMAKE_BINARY_DIR}"
    BRISKO_TEST_PORT=${BRISKO_WINDOWS_TEST_PORT})

  # The unit suite, less the tests whose whole subject is the Linux half of the platform layer or
  # the Linux desktop (the Windows halves have theirs in platform_halves_test):
  set(linux_only
    application_entry_test      # desktop entries under the XDG data folders
    desktop_entry_launch_test   # desktop entries started through gio
    game_menu_entry_test        # menu entries checked by desktop-file-validate and gio
    install_removal_test        # desktop entries, the Linux registry store and symbolic links
    process_finder_test         # /proc and copies of /bin/sleep
    program_launcher_test       # fork and exec, execute bits, xdg-open
    registry_store_test         # the Linux store's files under the data folder
    termination_signals_test    # SIGTERM and SIGHUP; the Windows half watches nothing
    user_folders_test           # XDG variables and user-dirs.dirs
    )
  brisko_windows_suite(unit "${linux_only}")

  # The net suite, less the tests whose whole subject cannot exist there:
  set(net_left_out
    disk_full_download_test     # a small tmpfs mounted as the full disk
    tls_test                    # the test server has no TLS there
    uncompress_links_test       # symbolic links in archives and in the install folder
    uncompress_zip64_test       # writes and reads back more than 8 GiB ("large" on Linux too)
    )
  brisko_windows_suite(net "${net_left_out}")
  # As on Linux, the tests that measure rates and waits run alone.
  foreach(name speed_limit_test bounded_waits_test segmented_download_test seeded_faults_test
      download_fault_matrix_test)
    if(TEST windows_net_${name})
      set_tests_properties(windows_net_${name} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
  add_custom_target(brisko_windows_net_programs)
  add_dependencies(brisko_windows_net_programs ${BRISKO_WINDOWS_SUITE_TARGETS_net})

  # Reads a shortcut back through the shell, for the scenarios' checks.
  add_executable(brisko_shell_link_reader ${CMAKE_SOURCE_DIR}/tests/windows/tools/shell_link_reader.cpp)
  target_compile_definitions(brisko_shell_link_reader PRIVATE UNICODE _UNICODE)
  target_link_libraries(brisko_shell_link_reader PRIVATE ole32 uuid shell32)
  target_link_options(brisko_shell_link_reader PRIVATE -municode -static -static-libgcc -static-libstdc++)
  set_target_properties(brisko_shell_link_reader PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-programs)

  # The real program pointed at the scenario's loopback server (nginx, as in the Linux
  # scenarios, on a port of its own so both can run at once).
  set(BRISKO_WINDOWS_E2E_PORT 18111 CACHE STRING "Port of the web server of the Windows scenario")
  set(url "http://127.0.0.1:${BRISKO_WINDOWS_E2E_PORT}")
  brisko_add_program(brisko_windows_e2e 3 "${url}" "${url}" "${url}")
  set_target_properties(brisko_windows_e2e PROPERTIES OUTPUT_NAME brisko-quorlan
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-programs/windows-e2e)

  # The scenarios of the real program under Wine inside Xvfb.
  file(GLOB scripts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*_test.sh)
  foreach(script IN LISTS scripts)
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME windows_${name} COMMAND bash ${script})
    set_tests_properties(windows_${name} PROPERTIES LABELS windows TIMEOUT 1800 ENVIRONMENT
      "BRISKO_BUILD_DIR=${CMAKE_BINARY_DIR};BRISKO_SOURCE_DIR=${CMAKE_SOURCE_DIR};BRISKO_WINDOWS_E2E_PORT=${BRISKO_WINDOWS_E2E_PORT}"
      # One program, one port: the scenarios run one after another.
      RESOURCE_LOCK windows_e2e_port)
  endforeach()
endfunction()
