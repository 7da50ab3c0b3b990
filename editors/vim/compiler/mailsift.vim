" Vim compiler file for mailsift scripts: ":compiler mailsift", then ":make", checks the
" current script with "mailsift --check" (nothing runs) and puts its errors and warnings
" in the quickfix list; ":cnext" goes from one to the next.
if exists("current_compiler")
  finish
endif
let current_compiler = "mailsift"

if exists(":CompilerSet") != 2
  command -nargs=* CompilerSet setlocal <args>
endif

let s:cpo_save = &cpo
set cpo&vim

CompilerSet makeprg=mailsift\ --check\ %:S
" FILE:LINE:COLUMN: error: message [NN], FILE:LINE:COLUMN: warning: message, and a
" located line without a tag; everything else (the check's summary) is left out.
CompilerSet errorformat=%f:%l:%c:\ %trror:\ %m,
                       \%f:%l:%c:\ %tarning:\ %m,
                       \%f:%l:%c:\ %m,
                       \%-G%.%#

let &cpo = s:cpo_save
unlet s:cpo_save
