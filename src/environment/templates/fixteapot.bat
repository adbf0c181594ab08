%teacup default %wendlepath
%teacup link make %wendlepath %tclsh
