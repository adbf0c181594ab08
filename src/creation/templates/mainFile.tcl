#-------------------------------------------------------------------------
# TITLE: 
#    main.tcl
#
# PROJECT:
#    %project: %description
#
# DESCRIPTION:
#    %package(n): main procedure
#
#-------------------------------------------------------------------------

#-------------------------------------------------------------------------
# Exported Commands

namespace eval ::%package {
    namespace export \
        main
}

#-------------------------------------------------------------------------
# Commands

# main argv
#
# Dummy procedure

proc ::%package::main {argv} {
    puts "[wendleinfo project] [wendleinfo version]"
    puts ""
    puts "Args: <$argv>"
}
