# Compiler settings shared by every target of ours.

if(TINDREL_ASAN AND TINDREL_TSAN)
  message(FATAL_ERROR "TINDREL_ASAN and TINDREL_TSAN cannot be combined")
endif()

if(TINDREL_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TINDREL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(TINDREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TINDREL_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Everything is instrumented for coverage; only the fuzz executables link libFuzzer's main.
  # Undefined behaviour stops the run, so the fuzzer reports it as it reports a crash. Clang 14
  # cannot emit the function-type check's prologue for coroutines ("Cannot represent a difference
  # across sections"), so that one check of the undefined-behaviour set is left out.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings are shown for our own code only; a function rather than global flags keeps
# third-party headers and generated code out of it. They become errors only where we ask
# (scripts/test): someone else's compiler may warn where ours does not, and that must not break
# their build.
function(tindrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TINDREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
