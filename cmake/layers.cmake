# The layers, each a library, and the layers below that each may link:
#
#   check/        services/
#   services/     platform/
#   interpreter/  platform/
#   platform/     posix/
#   spool/        posix/ (never the check run)
#   clamdid/      posix/
#   posix/        nothing of Talvo: the C++ and POSIX libraries only
#
# Includes are written from the repository root ("platform/dos.h"), so that
# each one shows the layer it reaches into. The repository root itself is on
# no include path: each layer gets an include root of its own in the build
# tree that holds one link, named like the layer, to the layer's folder. A
# library states its own root; the roots of the layers below reach it through
# what it links, and nothing else does, so an include that reaches up a layer
# (or into a layer beside it) finds no file and stops the build.
function(talvo_layer target layer)
  set(root ${PROJECT_BINARY_DIR}/layers/${layer})
  get_filename_component(parent ${root}/${layer} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
  else()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  endif()
endfunction()
