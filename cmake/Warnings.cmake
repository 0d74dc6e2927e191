# Compiler warnings for the host's own targets. One flag a line, each with its reason.

function(vetrio_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE
      /W4          # the highest level short of the noisy /Wall
      /utf-8       # source and execution character sets are UTF-8 ("理迅" is a source literal)
      /permissive- # standard conformance
    )
    return()
  endif()
  target_compile_options(${target} PRIVATE
    -Wall                # the common set
    -Wextra              # plus the less common set
    -Wpedantic           # no compiler extensions
    -Wshadow             # a variable hides another of the same name
    -Wnon-virtual-dtor   # a class with virtual functions and a non-virtual destructor
    -Wold-style-cast     # C casts hide what kind of conversion happens
    -Wcast-align         # casts that raise the required alignment
    -Wunused             # anything unused
    -Woverloaded-virtual # an override that hides an overload
    -Wconversion         # implicit conversions that may lose data
    -Wsign-conversion    # implicit conversions that change the sign
    -Wdouble-promotion   # float silently widened to double
    -Wformat=2           # printf-style format checks, security included
    -Wno-restrict        # GCC 12 reports std::string appends as overlapping copies in optimised builds (bug 105329)
    -Wimplicit-fallthrough # a switch case falling into the next without [[fallthrough]]
  )
endfunction()
