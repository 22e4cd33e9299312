# Strict warnings for every target of ours; -Werror only when asked (the test build asks).
function(tallymed_warnings target)
    if(MSVC)
        # The same strictness in MSVC's words; sources are UTF-8 (the cedi sign, names with accents).
        target_compile_options(${target} PRIVATE /W4 /permissive- /utf-8 /Zc:__cplusplus /EHsc)
        if(TALLYMED_WERROR)
            target_compile_options(${target} PRIVATE /WX)
        endif()
        return()
    endif()
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
        # Records are aggregates with defaults; leaving trailing fields out is intended.
        -Wno-missing-field-initializers)
    # GCC 12 reports std::string concatenations at -O2 as out-of-bounds (a known false positive).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-restrict -Wno-stringop-overflow)
    endif()
    if(TALLYMED_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
