# Compile time. Most of a clean build is the same headers (the standard library, Qt, GoogleTest)
# parsed again for every source, and the same inline code optimised again in every object. So the
# sources of every library and executable of ours, the C++ the QML compiler makes from the views
# included, are compiled in batches (CMake's unity build), each batch as one source. This is
# applied here to every target once all are defined, so no CMakeLists.txt has to ask for it.
#
# Precompiled headers were measured as well and left out: beside the batches they cost more (one
# per target, made with that target's flags) than they saved.
#
# What a new source needs to share a batch: names of its own in its anonymous namespace (and
# static functions) that no other source of the same target also defines, not even as an
# overload with other parameters, and no namespace of its own named like one the others mean
# elsewhere (a tindrel::<layer>::testing beside tindrel::testing). A name clash shows as a
# compile error; a new overload can silently win a call in another source, so a test that fails
# only in the batched build points here. A source that defines a macro for the headers it
# includes (#define before an #include) or includes GLib's headers is kept out of the batches by
# itself. A source that cannot share a batch goes on the list below (better: rename the name).
# TINDREL_UNITY_BUILD=OFF compiles every source alone (for instance to find a source that does
# not include what it uses).

option(TINDREL_UNITY_BUILD "Compile the sources of each target in batches" ON)
set(TINDREL_UNITY_BATCH_SIZE 12 CACHE STRING "Sources per batch of a unity build")

# Sources that define a name another source of their target defines too, or use one that another
# source's namespace hides or overloads (NearbyReceiversTest's peer(name, "session") would pick
# another file's peer(name, bool)), so they are compiled alone. Renaming the name lets a source
# leave the list.
set(tindrel_unity_loners
  tests/account/link/MacDeviceAccountAPITest.cpp
  tests/account/link/SignInAddressTest.cpp
  tests/app/CommandLineTest.cpp
  tests/app/ShellTasksTest.cpp
  tests/controller/MacTransferFilesTest.cpp
  tests/controller/MacTransferOperationsTest.cpp
  tests/controller/MacTransferRecordTest.cpp
  tests/controller/OperationRunnerTest.cpp
  tests/controller/ReceiverWatcherTest.cpp
  tests/controller/files/QtFileDialogsTest.cpp
  tests/core/PackageDownloadTest.cpp
  tests/core/PackageUploadTest.cpp
  tests/lan/LANSenderTest.cpp
  tests/lan/LineProtocolTest.cpp
  tests/lan/PairBlobTest.cpp
  tests/screens/LocalNetworkQmlTest.cpp
  tests/screens/NearbyReceiversTest.cpp
  tests/screens/PairingQRTest.cpp
  # sextetOf and sharedService: other sources of the same library have their own.
  src/app/files/Thumbnails.cpp
  src/formats/Base64Url.cpp)

# The C++ sources of a target, as absolute paths.
function(tindrel_cpp_sources target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(paths)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$" OR source MATCHES "^\\$<")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${source_dir}/${source}")
    endif()
    list(APPEND paths "${source}")
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

# In a batch every source but the first is an included file, and GCC takes a member whose type is
# in the anonymous namespace (a lambda's too, in a coroutine's frame) in an included file for a
# header's mistake (-Wsubobject-linkage). Here it is a source's own type, as intended.
function(tindrel_unity_build target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                             UNITY_BUILD_BATCH_SIZE ${TINDREL_UNITY_BATCH_SIZE})
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

function(tindrel_skip_unity target path)
  set_property(SOURCE "${path}" TARGET_DIRECTORY ${target} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Every source of the target in batches, but for the loners above and the sources that (in a
# batch, where an earlier source may already have included a header) would see their headers
# differently: ones with a #define for the headers they include, and ones that include GLib's
# headers, which must come before Qt's keywords (signals) are defined.
function(tindrel_unity_target target)
  tindrel_cpp_sources(${target} sources)
  list(LENGTH sources count)
  if(count LESS 2)
    return()
  endif()
  foreach(path IN LISTS sources)
    file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${path}")
    if(relative IN_LIST tindrel_unity_loners)
      tindrel_skip_unity(${target} "${path}")
    elseif(EXISTS "${path}")
      file(STRINGS "${path}" special REGEX "^#(define |include <(glib|gio|libsecret|avahi-))")
      if(special)
        tindrel_skip_unity(${target} "${path}")
      endif()
    endif()
  endforeach()
  tindrel_unity_build(${target})
endfunction()

# Applies the above to every target of the project.
function(tindrel_speed_up_all)
  if(NOT TINDREL_UNITY_BUILD)
    return()
  endif()
  set(directories ${CMAKE_SOURCE_DIR})
  while(directories)
    list(POP_FRONT directories directory)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY)$")
        continue()
      endif()
      tindrel_unity_target(${target})
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
  endwhile()
endfunction()
