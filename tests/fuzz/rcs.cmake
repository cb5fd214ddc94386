kx_fuzz(rcs LIBS kx_lbr kx_diff kx_db kx_btree kx_sys kx_support)
