/* The client package, taken in whole at build time. */
    .section .rodata.zav_package, "a"
    .balign 64
    .globl zav_package_start
    .type zav_package_start, @object
zav_package_start:
    .incbin ZAV_PACKAGE_PATH
    .globl zav_package_end
zav_package_end:
    .section .note.GNU-stack, "", @progbits
