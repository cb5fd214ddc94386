kx_fuzz(journal LIBS kx_db kx_btree kx_sys kx_support)
