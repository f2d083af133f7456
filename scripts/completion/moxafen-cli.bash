# Bash completion of moxafen-cli: the commands, each command's options (as its --help lists
# them), the choice words of arrange's --levels, --tags, --time and --separator (the Chinese
# words and their English aliases), folders and files where a command takes them, and the runs
# `undo` can take back. Installed as share/bash-completion/completions/moxafen-cli, where
# bash-completion loads it on first use; from a checkout: source scripts/completion/moxafen-cli.bash
#
# ctest's check_completion compares the option lists below with every command's --help.

# The options a command takes besides the global ones; those taking a value come first,
# separated by "|" from the flags.
_moxafen_cli_options()
{
    case $1 in
    arrange) echo "--levels --tags --separator --time --copy-to --no-subfolders |
        --dry-run --json --flatten --no-journal --exiftool-only --no-pairs" ;;
    runs) echo "| --json" ;;
    undo) echo "| --dry-run" ;;
    recover) echo "|" ;;
    dedupe) echo "--similarity | --complete --bucketed --json --no-cache" ;;
    write-exif) echo "--title --author --subject --rating --copyright --make --model --lens --time
        --position |" ;;
    ocr) echo "--sort-into | --json" ;;
    esac
}

# Adds to COMPREPLY each of the words after the first that starts with the first.
_moxafen_cli_offer()
{
    local typed=$1 word
    shift
    for word; do
        [[ $word == "$typed"* ]] && COMPREPLY+=("$word")
    done
}

# A comma-separated list of choices: the words offered for its last item, the items before it
# kept, and no space after, so that another ",ITEM" may follow.
_moxafen_cli_offer_list()
{
    local typed=$1 before=
    shift
    if [[ $typed == *,* ]]; then
        before=${typed%,*},
        typed=${typed##*,}
    fi
    local word
    for word; do
        [[ $word == "$typed"* ]] && COMPREPLY+=("$before$word")
    done
    compopt -o nospace 2>/dev/null
}

_moxafen_cli_offer_paths()
{
    local kind=$1 typed=$2 path
    compopt -o filenames 2>/dev/null
    while IFS= read -r path; do
        COMPREPLY+=("$path")
    done < <(compgen "$kind" -- "$typed")
}

_moxafen_cli()
{
    COMPREPLY=()
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "--levels=年份": bash splits the word at "=" (it is in COMP_WORDBREAKS).
    local option=$prev
    if [[ $cur == = ]]; then
        cur=
        [[ $prev == --* ]] || return 0
    elif [[ $prev == = ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
        [[ $option == --* ]] || return 0
    fi

    local global="-h --help -V --version -q --quiet -v --verbose"
    local commands="arrange runs undo recover dedupe write-exif ocr help"
    # The command is the first word that names one, as the program takes it: options may stand
    # before it.
    local i command= at=0 operands_only=
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ -z $command ]]; then
            [[ ${COMP_WORDS[i]} == -- ]] && break
            [[ " $commands " == *" ${COMP_WORDS[i]} "* ]] && command=${COMP_WORDS[i]} at=$i
        elif [[ ${COMP_WORDS[i]} == -- ]]; then
            operands_only=1
        fi
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            _moxafen_cli_offer "$cur" $global
        else
            _moxafen_cli_offer "$cur" $commands
        fi
        return 0
    fi
    if [[ $command == help ]]; then
        ((COMP_CWORD == at + 1)) && _moxafen_cli_offer "$cur" ${commands% help}
        return 0
    fi

    local options takes_value= word
    options=$(_moxafen_cli_options "$command")
    for word in ${options%%|*}; do
        [[ $word == "$option" ]] && takes_value=1
    done
    if [[ -z $operands_only && -n $takes_value ]]; then
        case $command:$option in
        arrange:--levels)
            _moxafen_cli_offer_list "$cur" 不分类 none 年份 year 月份 month 拍摄设备 make 相机型号 model \
                拍摄省份 province 拍摄城市 city
            ;;
        arrange:--tags)
            _moxafen_cli_offer_list "$cur" 原名 original 年份 year 月份 month 日 day 星期 weekday 时间 time \
                品牌 make 型号 model 位置 location 自定义= custom=
            ;;
        arrange:--time) _moxafen_cli_offer "$cur" 最早时间 earliest 拍摄日期 shot 创建时间 created 修改时间 modified ;;
        # "|" and "~" written as the shell must read them.
        arrange:--separator) _moxafen_cli_offer "$cur" - _ . , '\|' '\~' 空格 space 无 none ;;
        arrange:--copy-to | arrange:--no-subfolders | ocr:--sort-into) _moxafen_cli_offer_paths -d "$cur" ;;
        write-exif:--rating) _moxafen_cli_offer "$cur" 0 1 2 3 4 5 ;;
        # 0: no time, 1: the time in each file's name; a "yyyy:MM:dd HH:mm:ss" is typed.
        write-exif:--time) _moxafen_cli_offer "$cur" 0 1 ;;
        esac
        return 0
    fi
    if [[ -z $operands_only && $cur == -* ]]; then
        _moxafen_cli_offer "$cur" ${options/|/} $global
        return 0
    fi
    case $command in
    arrange) _moxafen_cli_offer_paths -d "$cur" ;;
    dedupe | write-exif | ocr) _moxafen_cli_offer_paths -f "$cur" ;;
    undo)
        # The run names, as `moxafen-cli runs` lists them (the first column).
        local runs
        runs=$("${COMP_WORDS[0]}" runs 2>/dev/null | cut -f1)
        _moxafen_cli_offer "$cur" $runs
        ;;
    esac
    return 0
}

complete -F _moxafen_cli moxafen-cli
