# What differs from one run of demo.sh to the next, masked for the
# comparison with demo.out (make demo and the test Demo.WholeSystem):
#   sed -e 's|ROOT|$ROOT|g' -f examples/demo/mask.sed OUTPUT
# The modules' build dates, the times an object was made or changed, the
# process ids in WORK libraries, kernel contexts and addresses.
s/[A-Z][a-z][a-z] [ 0-3][0-9] [0-9][0-9][0-9][0-9]  /<date>       /
s/\(<N n="CREATED">\)[ ]*[0-9.][0-9.]*/\1<date>/g
s/\(<N n="MODIFIED">\)[ ]*[0-9.][0-9.]*/\1<date>/g
s/Q:\\WORK\\[0-9][0-9]*/Q:\\WORK\\<pid>/g
s/\(RISKCONTEXT"><!\[CDATA\[\)[0-9]\{20\}/\1<20 digits>/g
s/0x[0-9a-fA-F]\{8,\}/0x.../g
