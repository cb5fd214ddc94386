kx_fuzz(btree LIBS kx_btree kx_sys kx_support)
