" Vim syntax file for mailsift filter scripts (*.msf).
" Commands are recognised only when written directly before their "(", as the language
" wants them; a slash starts a comment between statements and divides inside an
" argument list; a backslash in a string before a character that is no escape is shown
" as an error, since it puts a zero byte into the text ("Work\Inbox" for "Work\\Inbox").

if exists("b:current_syntax")
  finish
endif
let s:cpo_save = &cpo
set cpo&vim

syn case match

" Statement level: comments, commands, user functions, blocks. "/ text /" runs to the
" next slash; "/* text */" is defined after it so that it wins where both start.
syn region mailsiftComment start="/" end="/" contains=mailsiftTodo
syn region mailsiftComment start="/\*" end="\*/" contains=mailsiftTodo
syn keyword mailsiftTodo contained TODO FIXME XXX NOTE

syn match mailsiftFunction "\<\h\w*\ze("
syn match mailsiftConditional "\<\%(if\|elseif\|else\)\ze("
syn match mailsiftRepeat "\<\%(do\|while\|until\|loop\)\ze("
syn match mailsiftStatement "\<\%(break\|return\|exit\)\ze("
syn match mailsiftCommand "\<\%(nul\|substr\|chpos\|strlen\|strf\|printf\|find\|cmp\|version\|set\|s\|inc\|dec\|array\|opath\|ipath\|acct\|mvmsg\|parse\|ls\|system\|get_time\|alarm\|trace\|header\|headertext\|folders\|accounts\|records\|unread\|address\|age\|msgdate\|size\|seen\|body\|mkfolder\)\ze("
" A blank between a name and its "(" is an error in the language.
syn match mailsiftSpaceBeforeParen "\<\h\w*\zs\s\+\ze("

" Argument lists: values, names and operators; no comments inside.
syn region mailsiftArgs matchgroup=mailsiftParen start="(" end=")" transparent contains=@mailsiftValue
syn cluster mailsiftValue contains=mailsiftArgs,mailsiftString,mailsiftNumber,mailsiftRegister,mailsiftBuiltin,mailsiftSelector,mailsiftOperator,mailsiftAssignError,mailsiftFunction,mailsiftConditional,mailsiftRepeat,mailsiftStatement,mailsiftCommand,mailsiftIndex

syn region mailsiftIndex matchgroup=mailsiftParen start="\[" end="\]" contained transparent contains=@mailsiftValue

" Strings may span lines; \ before blanks or a line end continues the string.
syn region mailsiftString start=+"+ skip=+\\\\\|\\"+ end=+"+ contained contains=mailsiftEscapeError,mailsiftEscape,mailsiftEscapeNumber,mailsiftContinuation,mailsiftFormat
syn match mailsiftEscapeError contained +\\[^0-9 \t]+
syn match mailsiftEscape contained +\\[\\"'?abfnrtv]+
syn match mailsiftEscapeNumber contained +\\\%(0[xX]\x\+\|\d\+\)+
syn match mailsiftContinuation contained +\\\s*$+
syn match mailsiftContinuation contained +\\\s\++
syn match mailsiftFormat contained "%[-+ #0]*\d*\%(\.\d*\)\=[hlL]\=[diouxXcsp%]"

" A word beginning with a digit is a number (its leading digits count).
syn match mailsiftNumber contained "\<\d\w*"
" Every name beginning with hp, vp or scr is a register, unless it is called.
syn match mailsiftRegister contained "\<\%(hp\|vp\|scr\)\w*\>(\@!"
syn match mailsiftBuiltin contained "\<\%(true\|false\|zero\|year\|month\|day\|hour\|minute\|second\|weekday\|timezone\|trace\|strftxt\|kbhit\|msgtitle\|cattxt\)\>(\@!"
" The selector words of cmp and find, and the kinds of alarm.
syn match mailsiftSelector contained "\<\%(\%(eq\|ne\|lt\|le\|gt\|ge\)\%(_case\|_noca\)\=\|eq_n\|req\%(_case\|_noca\|_n\)\=\|warning\|note\|error\)\>(\@!"

syn match mailsiftOperator contained "==\|!=\|<=\|>=\|&&\|||\|[-+*/%<>&|~#!]"
" A single "=" is never an assignment: the language refuses it.
syn match mailsiftAssignError contained "[=!<>]\@<!=[=]\@!"

syn sync fromstart

hi def link mailsiftComment Comment
hi def link mailsiftTodo Todo
hi def link mailsiftFunction Function
hi def link mailsiftConditional Conditional
hi def link mailsiftRepeat Repeat
hi def link mailsiftStatement Statement
hi def link mailsiftCommand Statement
hi def link mailsiftParen Delimiter
hi def link mailsiftString String
hi def link mailsiftEscape SpecialChar
hi def link mailsiftEscapeNumber SpecialChar
hi def link mailsiftContinuation SpecialChar
hi def link mailsiftFormat SpecialChar
hi def link mailsiftEscapeError Error
hi def link mailsiftNumber Number
hi def link mailsiftRegister Identifier
hi def link mailsiftBuiltin Constant
hi def link mailsiftSelector Type
hi def link mailsiftOperator Operator
hi def link mailsiftAssignError Error
hi def link mailsiftSpaceBeforeParen Error

let b:current_syntax = "mailsift"
let &cpo = s:cpo_save
unlet s:cpo_save
