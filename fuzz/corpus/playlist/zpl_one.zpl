<?zpl version="2.0"?>
<smil><body><seq><media src="a.mp3" trackTitle="T" trackArtist="A" albumTitle="B"/></seq></body></smil>
