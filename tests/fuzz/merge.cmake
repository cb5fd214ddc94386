kx_fuzz(merge LIBS kx_client)
