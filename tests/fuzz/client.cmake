kx_fuzz(client LIBS kx_client)
