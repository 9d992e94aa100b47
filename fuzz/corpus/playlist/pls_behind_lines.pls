audio/x-scpls
; server

[playlist]NumberOfEntries=2File1=a.mp3
Title1=A
File2=file:///m/b%20c.mp3