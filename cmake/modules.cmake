# Layers are enforced by include roots. Every rules library gets a root of
# its own under the build tree holding one link, named after its folder, to
# its folder: "#include "<folder>/x.hpp"" then resolves for the library
# itself and, through target_link_libraries, for the libraries it links, and
# for nothing else. A rules library that includes "platform/..." or "lib/..."
# (or a module it does not link) fails to compile.
function(pondhaven_racine_module cible dossier)
  get_filename_component(nom ${dossier} NAME)
  set(racine ${CMAKE_BINARY_DIR}/racines/${cible})
  file(MAKE_DIRECTORY ${racine})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dossier} ${racine}/${nom} SYMBOLIC)
  target_include_directories(${cible} PUBLIC ${racine})
endfunction()

# A probe that must fail to compile: it includes the platform layer and the
# composition root with the include directories of `cible`. The test passes
# only when the compiler names the platform header as not found.
function(pondhaven_sonde_couches cible)
  set(sonde sonde_couches_${cible})
  add_library(${sonde} OBJECT EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/couches/sonde.cpp)
  target_link_libraries(${sonde} PRIVATE ${cible})
  add_test(NAME couches.${cible}
    COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${sonde})
  set_tests_properties(couches.${cible} PROPERTIES
    LABELS couches
    PASS_REGULAR_EXPRESSION "platform/application\\.hpp: No such file or directory")
endfunction()
