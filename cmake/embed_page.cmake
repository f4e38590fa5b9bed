# qv_embed_page(OUTPUT EMBED_COMMAND EMBED_DEPENDS [STORE]): a custom command
# that writes the page (ui/index.html, app.js, styles.css, with the service
# address of QV_API_BASE) into OUTPUT as the function page_assets(), through
# qv-embed (EMBED_COMMAND, a target or a path, rebuilt through EMBED_DEPENDS).
# Brotli-compressed, or with STORE as it is.
#
# A page file that is not there yet fails the build of the program (with
# qv-embed's message), not the configuration of everything else; adding it
# later re-runs the configuration through the folder's time stamp.
function(qv_embed_page output embed_command embed_depends)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui)
  set(args)
  set(depends)
  foreach(name index.html app.js styles.css)
    list(APPEND args /${name}=${CMAKE_SOURCE_DIR}/ui/${name})
    if(EXISTS ${CMAKE_SOURCE_DIR}/ui/${name})
      list(APPEND depends ${CMAKE_SOURCE_DIR}/ui/${name})
    else()
      message(WARNING "ui/${name} is missing: quarvelin-vpn cannot be built until it exists")
    endif()
  endforeach()
  set(comment "Embedding the page (Brotli, quality 11)")
  if("STORE" IN_LIST ARGN)
    list(PREPEND args --store)
    set(comment "Embedding the page")
  endif()
  # A changed service address must re-run the embedding.
  get_filename_component(folder ${output} DIRECTORY)
  file(CONFIGURE OUTPUT ${folder}/api_base.txt CONTENT "${QV_API_BASE}\n")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${embed_command} --out ${output} --function page_assets --api-base ${QV_API_BASE} ${args}
    DEPENDS ${embed_depends} ${depends} ${folder}/api_base.txt
    COMMENT "${comment}"
    VERBATIM)
endfunction()
