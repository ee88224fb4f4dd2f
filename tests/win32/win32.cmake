# The 32-bit Windows module: cross-built with MinGW-w64 into this build's
# win32-cross folder, read with a PE reader and run under Wine through the
# stand-in host. MinGW-w64, Wine and python3-pefile come from
# scripts/install-deps; without them these tests fail and say so.
set(KALVEX_DEBIAN_PYTHON /usr/bin/python3 CACHE FILEPATH
    "Debian's Python, the one that has python3-pefile")
set(win32_build ${CMAKE_BINARY_DIR}/win32-cross)
set(win32_reference ${CMAKE_CURRENT_SOURCE_DIR}/cases/reference.txt)

add_test(NAME win32.build COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-win32 ${win32_build})
set_tests_properties(win32.build PROPERTIES FIXTURES_SETUP win32_module TIMEOUT 1500 LABELS win32)

add_test(NAME win32.pe_structure
  COMMAND ${KALVEX_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/win32/win32_pe.py
          --dll ${win32_build}/kalvex.dll --host ${win32_build}/kalvex-host.exe)
# kalvex_batch.dll reads its scalars from P's data, so it needs no
# mxGetScalar but the shape functions.
add_test(NAME win32.pe_structure_batch
  COMMAND ${KALVEX_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/win32/win32_pe.py
          --dll ${win32_build}/kalvex_batch.dll --host ${win32_build}/kalvex-host.exe
          --needs mxGetPr,mxGetM,mxGetN,mxCreateDoubleMatrix)

# What the three modules import, against the lists of win32/: host
# functions of R11 only, nothing of KERNEL32 newer than Windows 2000, no
# thread start; and the host exports exactly the R11 list.
add_test(NAME win32.imports
  COMMAND ${KALVEX_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/win32/win32_imports.py
          --host-functions ${CMAKE_SOURCE_DIR}/win32/r11_host_functions.txt
          --after-2000 ${CMAKE_SOURCE_DIR}/win32/kernel32_after_2000.txt
          --host ${win32_build}/kalvex-host.exe
          ${win32_build}/kalvex.dll ${win32_build}/kalvex_batch.dll ${win32_build}/kalvex_version.dll)

foreach(what cases load contract fpguard flush batch)
  add_test(NAME win32.wine_${what}
    COMMAND ${KALVEX_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/win32/win32_wine.py ${what}
            --host ${win32_build}/kalvex-host.exe --cli $<TARGET_FILE:kalvex-cli> --reference ${win32_reference})
endforeach()
# kalvex_version.dll: its structure, and its build facts under Wine.
add_test(NAME win32.wine_version
  COMMAND ${KALVEX_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/win32/win32_version.py
          --dll ${win32_build}/kalvex_version.dll --host ${win32_build}/kalvex-host.exe
          --version-h ${CMAKE_SOURCE_DIR}/engine/version.h)

set_tests_properties(win32.pe_structure win32.pe_structure_batch win32.imports win32.wine_cases win32.wine_load
  win32.wine_contract win32.wine_fpguard win32.wine_flush win32.wine_batch win32.wine_version
  PROPERTIES FIXTURES_REQUIRED win32_module TIMEOUT 900 LABELS win32)

# The host module name is a build setting: a module built for another host
# name imports from that name, and the host is built under it.
set(win32_renamed ${CMAKE_BINARY_DIR}/win32-cross-renamed)
add_test(NAME win32.host_module_setting
  COMMAND sh -c "\"$1\" \"$2\" -DKALVEX_HOST_MODULE=other-host.exe && \"$3\" \"$4\" --dll \"$2/kalvex.dll\" --host \"$2/other-host.exe\" --host-module other-host.exe"
          sh ${CMAKE_SOURCE_DIR}/scripts/build-win32 ${win32_renamed} ${KALVEX_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/win32/win32_pe.py)
set_tests_properties(win32.host_module_setting PROPERTIES TIMEOUT 1500 LABELS win32)
