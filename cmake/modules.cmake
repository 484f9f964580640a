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

# Probes that must fail to compile: each includes one header of the platform
# layer or of the composition root, compiled with the include directories
# that `cible` and everything it links give. A test passes only when the
# compiler names that header as not found.
function(pondhaven_sonde_couches cible)
  foreach(couche platform lib)
    add_test(NAME couches.${couche}.${cible}
      COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only
        "-I$<JOIN:$<TARGET_PROPERTY:${cible},INCLUDE_DIRECTORIES>,;-I>"
        ${CMAKE_SOURCE_DIR}/tests/couches/sonde_${couche}.cpp
      COMMAND_EXPAND_LISTS)
    if(couche STREQUAL "platform")
      set(attendu "platform/application\\.hpp: No such file or directory")
    else()
      set(attendu "lib/assemblage\\.hpp: No such file or directory")
    endif()
    set_tests_properties(couches.${couche}.${cible} PROPERTIES
      LABELS couches PASS_REGULAR_EXPRESSION "${attendu}")
  endforeach()
endfunction()
