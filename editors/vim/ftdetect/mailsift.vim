" mailsift filter scripts. Vim's own rules give *.msf to another language; this rule,
" read after them, takes the name back for mailsift.
autocmd BufNewFile,BufRead *.msf set filetype=mailsift
