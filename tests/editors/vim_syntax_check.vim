" Run by vim_syntax_test.sh: loads the mailsift file type and syntax on the example
" filter and on sample.msf, checks the syntax group under each word of
" highlight_cases.tsv, and writes every failure to $CHECK_OUT (Vim's own error messages
" included); ends with an error status when there is any.
let s:failures = []
let v:errmsg = ''
filetype on
syntax on

function! s:Fail(text) abort
  call add(s:failures, a:text)
endfunction

" The example filter: detected, highlighted, and nowhere shown as an error.
execute 'edit ' . fnameescape($EXAMPLE)
if &filetype !=# 'mailsift'
  call s:Fail('file type of ' . $EXAMPLE . ' is "' . &filetype . '", not "mailsift"')
endif
if get(b:, 'current_syntax', '') !=# 'mailsift'
  call s:Fail('no mailsift syntax loaded for ' . $EXAMPLE)
endif
let s:errors = 0
let s:comments = 0
for s:l in range(1, line('$'))
  for s:c in range(1, col([s:l, '$']) - 1)
    let s:name = synIDattr(synIDtrans(synID(s:l, s:c, 1)), 'name')
    if s:name ==# 'Error' && s:errors < 5
      let s:errors += 1
      call s:Fail($EXAMPLE . ':' . s:l . ':' . s:c . ': shown as an error: ' . getline(s:l))
    endif
    let s:comments += s:name ==# 'Comment'
  endfor
endfor
if s:comments == 0
  call s:Fail('no comment found in ' . $EXAMPLE)
endif

" The sample: the group under the first character of each listed text.
execute 'edit ' . fnameescape($SAMPLE)
for s:line in readfile($CASES)
  if s:line =~# '^#' || s:line ==# ''
    continue
  endif
  let [s:text, s:group; s:rest] = split(s:line, "\t", 1)
  if s:group ==# '-'
    continue
  endif
  call cursor(1, 1)
  let s:pos = searchpos('\V' . escape(s:text, '\'), 'cW')
  if s:pos == [0, 0]
    call s:Fail('"' . s:text . '" is not in ' . $SAMPLE)
    continue
  endif
  let s:got = synIDattr(synID(s:pos[0], s:pos[1], 1), 'name')
  if s:got !=# s:group
    call s:Fail('"' . s:text . '" (line ' . s:pos[0] . '): ' . s:group . ' expected, got "' . s:got . '"')
  endif
endfor

if v:errmsg !=# ''
  call s:Fail('Vim reported: ' . v:errmsg)
endif
call writefile(s:failures, $CHECK_OUT)
if empty(s:failures)
  qall!
endif
cquit!
