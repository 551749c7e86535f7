// placeholder until the font rasteriser lands
