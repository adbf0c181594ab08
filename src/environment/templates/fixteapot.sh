%teacup default %wendlepath
%teacup link make %wendlepath %tclsh
chown -R %user %indexcache
chown -R %user %wendlepath
