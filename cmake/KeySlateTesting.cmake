# How every test folder registers its tests.

# What a test of code that touches the settings needs: the schema compiled into the build tree and
# a backend that keeps nothing between runs.
set(KEYSLATE_GSETTINGS_TEST_ENV GSETTINGS_BACKEND=memory GSETTINGS_SCHEMA_DIR=${KEYSLATE_SCHEMA_DIR})

# ThreadSanitizer stops at the first report, with the reports of libraries outside the project suppressed.
set(KEYSLATE_TSAN_TEST_ENV TSAN_OPTIONS=halt_on_error=1:suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp)

# gtest_discover_tests keeps only the first item of a list-valued ENVIRONMENT, so a test program's
# variables are set by a script that ctest reads after the discovered tests. Call it after
# gtest_discover_tests for `target`; the remaining arguments are the NAME=VALUE items.
function(keyslate_test_environment target)
    if(ARGC LESS 2)
        return()
    endif()
    string(JOIN ";" env ${ARGN})
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_env.cmake)
    file(WRITE ${script} "set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT \"${env}\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# Registers the tests of a GoogleTest program with their whole environment. A program that shares
# no other precompiled headers shares GoogleTest's (tests/support).
#   keyslate_discover_tests(target [PREFIX p] [TIMEOUT s] [FILTER gtest-filter] [ENVIRONMENT NAME=VALUE...])
function(keyslate_discover_tests target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;TIMEOUT;FILTER" "ENVIRONMENT")
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 120)
    endif()
    set(options)
    if(arg_PREFIX)
        list(APPEND options TEST_PREFIX ${arg_PREFIX})
    endif()
    if(arg_FILTER)
        list(APPEND options TEST_FILTER ${arg_FILTER})
    endif()
    get_target_property(shared_headers ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT shared_headers)
        target_precompile_headers(${target} REUSE_FROM keyslate_test_pch)
    endif()
    gtest_discover_tests(${target} ${options} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    keyslate_test_environment(${target} ${arg_ENVIRONMENT})
endfunction()

# The flags of a build under -fsanitize=SANITIZE, the same for a test program and for the
# precompiled GoogleTest it shares (tests/support): a header precompiled under other flags is not used.
function(keyslate_sanitize target sanitize)
    target_compile_options(${target} PRIVATE -fsanitize=${sanitize} -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${sanitize})
endfunction()

# Programs that measure by hand (benchmarks, latencies, the soak run) are no test's business: the
# test command does not build them; `cmake --build build --target keyslate_benchmarks` builds them
# all, or name one.
add_custom_target(keyslate_benchmarks)
function(keyslate_measuring_program target)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    add_dependencies(keyslate_benchmarks ${target})
endfunction()

# Code that reads untrusted input is tested a second time under a sanitizer: the same test SOURCES
# are built together with the sources of LIBRARIES, all under -fsanitize=SANITIZE, and registered
# as PREFIX*.
function(keyslate_sanitized_tests target)
    if(KEYSLATE_SANITIZE)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SANITIZE;PREFIX;FILTER" "SOURCES;LIBRARIES;LINK;ENVIRONMENT")
    set(library_sources)
    foreach(lib ${arg_LIBRARIES})
        get_target_property(sources ${lib} SOURCES)
        get_target_property(dir ${lib} SOURCE_DIR)
        list(TRANSFORM sources PREPEND ${dir}/)
        list(APPEND library_sources ${sources})
    endforeach()
    add_executable(${target} ${arg_SOURCES} ${library_sources})
    keyslate_sanitize(${target} ${arg_SANITIZE})
    string(REPLACE "," "_" flavour ${arg_SANITIZE})
    target_precompile_headers(${target} REUSE_FROM keyslate_test_pch_${flavour})
    target_link_libraries(${target} PRIVATE ${arg_LINK})
    set(filter)
    if(arg_FILTER)
        set(filter FILTER ${arg_FILTER})
    endif()
    keyslate_discover_tests(${target} PREFIX ${arg_PREFIX} ${filter} ENVIRONMENT ${arg_ENVIRONMENT})
endfunction()

# keyslate_fuzz_target(NAME PREFIX <test prefix> SOURCES ... [LIBRARIES ...])
# A libFuzzer target keyslate_fuzz_NAME from NAMEFuzz.cpp and SOURCES (the parser's own sources,
# built again under the fuzzer's instrumentation), and the ctest entry PREFIX.fuzz.NAME that
# replays the kept corpus in corpus/NAME, the findings of earlier runs among it.
function(keyslate_fuzz_target name)
    cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "KEYSLATE_FUZZ needs clang (libFuzzer)")
    endif()
    set(target keyslate_fuzz_${name})
    add_executable(${target} ${name}Fuzz.cpp ${ARG_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${target} PRIVATE keyslate_core keyslate_options ${ARG_LIBRARIES})
    file(GLOB seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}/*)
    add_test(NAME ${ARG_PREFIX}.fuzz.${name} COMMAND ${target} ${seeds})
    set_tests_properties(${ARG_PREFIX}.fuzz.${name} PROPERTIES TIMEOUT 120)
endfunction()

# The sources of library `library` whose file names match `regex`, with their full paths.
function(keyslate_library_sources out library regex)
    get_target_property(sources ${library} SOURCES)
    get_target_property(dir ${library} SOURCE_DIR)
    list(FILTER sources INCLUDE REGEX "${regex}")
    list(TRANSFORM sources PREPEND ${dir}/)
    set(${out} ${sources} PARENT_SCOPE)
endfunction()
