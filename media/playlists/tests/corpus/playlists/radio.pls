[playlist]
File1=a.mp3
Title1=x
file2=http://h/b.pls
NumberOfEntries=2
