kx_fuzz(kxfuncs LIBS kx_client)
