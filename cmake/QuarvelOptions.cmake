# Warning and sanitizer flags shared by every target of the project.
add_library(quarvel_warnings INTERFACE)
if(MSVC)
  target_compile_options(quarvel_warnings INTERFACE /W4 $<$<BOOL:${QUARVEL_WERROR}>:/WX>)
else()
  target_compile_options(quarvel_warnings INTERFACE -Wall -Wextra -Wpedantic
    $<$<BOOL:${QUARVEL_WERROR}>:-Werror>)
endif()

if(QUARVEL_SANITIZE)
  add_compile_options(-fsanitize=${QUARVEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QUARVEL_SANITIZE})
endif()
