@REM The following line starts your network
REMARK written by the network setup
C:\NET\net start
net use f: \\SRV\SYS
net use g: \\SRV\APPS
