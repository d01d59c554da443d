# embed_assets(<target> <symbol> <folder> <files or stamp the folder's content depends on>)
# Makes a static library whose one function `<symbol>()` answers the asset
# table generated from <folder> at build time.
function(embed_assets target symbol folder depends)
  set(out ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND embed_assets ${folder} ${out} ${symbol}
    DEPENDS embed_assets ${depends}
    COMMENT "Embedding ${folder}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  # Each asset is one long string literal, which both compilers read whole.
  target_compile_options(${target} PRIVATE -Wno-overlength-strings)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  # The table refers to the framework's types only; the framework's lookup
  # links in through whoever uses the table.
endfunction()
